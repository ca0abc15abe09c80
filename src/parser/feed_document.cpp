#include "parser/feed_document.hpp"

#include <fmt/core.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <array>
#include <charconv>
#include <initializer_list>
#include <istream>
#include <optional>
#include <span>
#include <unordered_set>
#include <variant>

#include "parser/feed_limits.hpp"
#include "parser/flow_nesting.hpp"
#include "parser/quoted_value.hpp"
#include "parser/read_ahead_bound.hpp"

namespace tavrin {
namespace {

// "{where}: {message} at line L column C"; the document itself has an empty `where`.
Error located(std::string_view where, std::string_view message, const YAML::Mark& mark) {
  std::string text = where.empty() ? std::string(message) : fmt::format("{}: {}", where, message);
  if (!mark.is_null()) text += fmt::format(" at line {} column {}", mark.line + 1, mark.column + 1);
  return Error{std::move(text)};
}

std::string member(std::string_view where, std::string_view name) {
  return where.empty() ? std::string(name) : fmt::format("{}.{}", where, name);
}

YAML::Mark mark_at(TextPlace place) {
  YAML::Mark mark;
  mark.line = static_cast<int>(place.line);
  mark.column = static_cast<int>(place.column);
  return mark;
}

// The line and column of a byte offset, counted from 0.
TextPlace place_of(std::string_view text, std::size_t offset) {
  const std::string_view before = text.substr(0, offset);
  const std::size_t line_start = before.rfind('\n') + 1;  // npos + 1 is 0
  return TextPlace{.line = static_cast<std::size_t>(std::ranges::count(before, '\n')),
                   .column = offset - line_start};
}

// As much of a node as reading a record needs: a scalar whole, anything else only its kind and
// place. The content of a collection is never kept.
struct Value {
  enum class Kind { Null, Plain, Quoted, Tagged, Sequence, Mapping };
  Kind kind = Kind::Null;
  std::string scalar;
  YAML::Mark mark;

  bool is_scalar() const {
    return kind == Kind::Plain || kind == Kind::Quoted || kind == Kind::Tagged;
  }
  bool is_collection() const { return kind == Kind::Sequence || kind == Kind::Mapping; }
};

std::string kind(const Value& value) {
  switch (value.kind) {
    case Value::Kind::Null:
      return "null";
    case Value::Kind::Sequence:
      return "sequence";
    case Value::Kind::Mapping:
      return "mapping";
    case Value::Kind::Plain:
      return fmt::format("text {}", quote_value(value.scalar));
    case Value::Kind::Quoted:
      return fmt::format("quoted text {}", quote_value(value.scalar));
    case Value::Kind::Tagged:
      return fmt::format("tagged text {}", quote_value(value.scalar));
  }
  return {};
}

Error wrong_type(const Value& value, std::string_view where, std::string_view expected) {
  return located(where, fmt::format("invalid type: {}, expected {}", kind(value), expected),
                 value.mark);
}

// The three records and their listed keys in table order.
enum class RecordType { Feed, FileEntry, Component };

constexpr std::array<std::string_view, 3> kFeedKeys = {"version", "files", "componments"};
constexpr std::array<std::string_view, 3> kFileEntryKeys = {"url", "sha512", "size"};
constexpr std::array<std::string_view, 5> kComponentKeys = {"role", "version", "url", "md5",
                                                            "size"};
constexpr std::size_t kFiles = 1;
constexpr std::size_t kComponments = 2;

std::span<const std::string_view> keys_of(RecordType type) {
  switch (type) {
    case RecordType::Feed:
      return kFeedKeys;
    case RecordType::FileEntry:
      return kFileEntryKeys;
    case RecordType::Component:
      return kComponentKeys;
  }
  return {};
}

// A mapping being read as a record.
struct RecordFrame {
  RecordType type;
  std::string where;
  YAML::Mark mark;
  std::array<std::optional<Value>, 5> values{};  // by the index of the listed key
  std::unordered_set<std::string> keys{};        // every key so far, listed or not
  std::optional<Error> duplicate{};              // the first key given twice
  bool at_key = true;
  int field = -1;  // the listed key whose value comes next; -1 when the value is skipped
};

// A sequence of records (`files`, `componments`); only its first fault is kept.
struct ListFrame {
  RecordType item_type;
  std::string where;
  std::size_t count = 0;
  std::optional<Error> error{};
};

// A collection whose content is not read.
struct SkipFrame {
  int depth = 1;
};

using Frame = std::variant<RecordFrame, ListFrame, SkipFrame>;

// A fault that ends reading at once: alias use or a second document.
struct Refusal {
  Error error;
};

Result<std::string> read_text(const Value& value, std::string_view where) {
  if (value.kind == Value::Kind::Null) return std::string();
  if (value.is_scalar()) return value.scalar;
  return std::unexpected(wrong_type(value, where, "text"));
}

// A plain integer as YAML's core schema writes it: decimal with an optional "+", or with a
// "0x" or "0o" prefix.
Result<std::uint64_t> read_size(const Value& value, std::string_view where) {
  constexpr std::string_view expected = "an unquoted non-negative integer that fits in 64 bits";
  if (value.kind != Value::Kind::Plain) return std::unexpected(wrong_type(value, where, expected));
  std::string_view digits = value.scalar;
  int base = 10;
  if (digits.starts_with('+')) {
    digits.remove_prefix(1);
  } else if (digits.starts_with("0x") || digits.starts_with("0o")) {
    base = digits[1] == 'x' ? 16 : 8;
    digits.remove_prefix(2);
  }
  std::uint64_t size = 0;
  const auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), size, base);
  const bool whole = !digits.empty() && end == digits.data() + digits.size();
  if (error == std::errc::result_out_of_range && whole) {
    return std::unexpected(located(
        where, fmt::format("invalid value: {} does not fit in 64 bits", quote_value(value.scalar)),
        value.mark));
  }
  if (error != std::errc() || !whole) return std::unexpected(wrong_type(value, where, expected));
  return size;
}

struct TextField {
  std::size_t index;
  std::string& target;
};

Result<void> read_texts(const RecordFrame& record, std::initializer_list<TextField> fields) {
  const auto names = keys_of(record.type);
  for (const TextField& field : fields) {
    auto text = read_text(*record.values[field.index], member(record.where, names[field.index]));
    if (!text) return std::unexpected(text.error());
    field.target = std::move(*text);
  }
  return {};
}

// No key given twice, no listed key missing (the first one in table order is named).
Result<void> check_keys(const RecordFrame& record) {
  if (record.duplicate) return std::unexpected(*record.duplicate);
  const auto names = keys_of(record.type);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!record.values[i]) {
      return std::unexpected(
          located(record.where, fmt::format("missing field `{}`", names[i]), record.mark));
    }
  }
  return {};
}

Result<FileEntry> read_file_entry(const RecordFrame& record) {
  if (auto checked = check_keys(record); !checked) return std::unexpected(checked.error());
  FileEntry entry;
  if (auto texts = read_texts(record, {{0, entry.url}, {1, entry.sha512}}); !texts) {
    return std::unexpected(texts.error());
  }
  const auto bytes = read_size(*record.values[2], member(record.where, "size"));
  if (!bytes) return std::unexpected(bytes.error());
  entry.size = *bytes;
  return entry;
}

Result<Component> read_component(const RecordFrame& record) {
  if (auto checked = check_keys(record); !checked) return std::unexpected(checked.error());
  Component component;
  const auto texts = read_texts(
      record,
      {{0, component.role}, {1, component.version}, {2, component.url}, {3, component.md5}});
  if (!texts) return std::unexpected(texts.error());
  if (!is_safe_role(component.role)) {
    return std::unexpected(located(member(record.where, "role"),
                                   fmt::format("unsafe role {}: a role must be a single file name",
                                               quote_value(component.role)),
                                   record.values[0]->mark));
  }
  // The application archive is the entry of `files`, checked by SHA-512; a listed component
  // must not stand in for it.
  if (component.role == kInstallerRole) {
    return std::unexpected(located(member(record.where, "role"),
                                   fmt::format("reserved role {}: the application archive is "
                                               "the entry of `files`",
                                               quote_value(component.role)),
                                   record.values[0]->mark));
  }
  const auto bytes = read_size(*record.values[4], member(record.where, "size"));
  if (!bytes) return std::unexpected(bytes.error());
  component.size = *bytes;
  return component;
}

// Reads the events of one YAML document into a `Config` as they come. Values of keys the records
// don't list are skipped without being kept, and a list keeps nothing after its first fault, so
// memory follows the size of the records, not of the document.
class FeedReader final : public YAML::EventHandler {
 public:
  explicit FeedReader(ReadAheadBound& bound) : bound_(bound) {}

  // The document as read; an empty stream is a null document.
  Result<Config> result() && {
    if (!result_) return std::unexpected(located("", "invalid type: null, expected a mapping", {}));
    return std::move(*result_);
  }

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}

  void OnNull(const YAML::Mark& mark, YAML::anchor_t) override {
    node(Value{.kind = Value::Kind::Null, .scalar = {}, .mark = mark});
  }
  // An alias repeats a node wherever it is used: a few bytes could stand for gigabytes.
  void OnAlias(const YAML::Mark& mark, YAML::anchor_t) override {
    throw Refusal{located("", "aliases are not accepted in a feed", mark)};
  }
  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t,
                const std::string& value) override {
    // yaml-cpp tags plain scalars "?" and quoted ones "!".
    const Value::Kind kind = tag == "?"   ? Value::Kind::Plain
                             : tag == "!" ? Value::Kind::Quoted
                                          : Value::Kind::Tagged;
    node(Value{.kind = kind, .scalar = value, .mark = mark});
  }
  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t,
                       YAML::EmitterStyle::value) override {
    node(Value{.kind = Value::Kind::Sequence, .scalar = {}, .mark = mark});
  }
  void OnSequenceEnd() override { end(); }
  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t,
                  YAML::EmitterStyle::value) override {
    node(Value{.kind = Value::Kind::Mapping, .scalar = {}, .mark = mark});
  }
  void OnMapEnd() override { end(); }

 private:
  // A scalar, a null or the start of a collection, in the place the innermost frame expects.
  void node(Value value) {
    bound_.settle(static_cast<std::size_t>(std::max(value.mark.pos, 0)));
    if (frames_.empty()) return root(std::move(value));
    Frame& top = frames_.back();
    if (auto* skip = std::get_if<SkipFrame>(&top)) {
      if (value.is_collection()) ++skip->depth;
    } else if (auto* list = std::get_if<ListFrame>(&top)) {
      list_item(*list, std::move(value));
    } else {
      record_node(std::get<RecordFrame>(top), std::move(value));
    }
  }

  void root(Value value) {
    if (value.kind == Value::Kind::Mapping) {
      frames_.emplace_back(RecordFrame{.type = RecordType::Feed, .where = "", .mark = value.mark});
      return;
    }
    result_ = std::unexpected(wrong_type(value, "", "a mapping"));
    if (value.is_collection()) frames_.emplace_back(SkipFrame{});
  }

  void list_item(ListFrame& list, Value value) {
    std::string where = fmt::format("{}[{}]", list.where, list.count++);
    if (value.kind == Value::Kind::Mapping && !list.error) {
      const RecordType type = list.item_type;
      frames_.emplace_back(
          RecordFrame{.type = type, .where = std::move(where), .mark = value.mark});
      return;
    }
    if (!list.error) list.error = wrong_type(value, where, "a mapping");
    if (value.is_collection()) frames_.emplace_back(SkipFrame{});
  }

  void record_node(RecordFrame& record, Value value) {
    const bool collection = value.is_collection();
    if (record.at_key) {
      record.at_key = false;
      record.field = -1;
      // Keys that are not scalars name nothing a record lists; their content is skipped.
      if (value.is_scalar()) key(record, value);
      if (collection) frames_.emplace_back(SkipFrame{});
      return;
    }
    record.at_key = true;
    if (record.field < 0) {
      if (collection) frames_.emplace_back(SkipFrame{});
      return;
    }
    const auto field = static_cast<std::size_t>(record.field);
    const bool list = record.type == RecordType::Feed &&
                      (field == kFiles || field == kComponments) &&
                      value.kind == Value::Kind::Sequence;
    record.values[field] = std::move(value);
    if (list) {
      const RecordType item = field == kFiles ? RecordType::FileEntry : RecordType::Component;
      frames_.emplace_back(ListFrame{.item_type = item, .where = std::string(kFeedKeys[field])});
    } else if (collection) {
      frames_.emplace_back(SkipFrame{});
    }
  }

  // A key of a record: a second use of any key is a fault; a listed one takes the next value.
  static void key(RecordFrame& record, const Value& value) {
    if (!record.keys.insert(value.scalar).second) {
      if (!record.duplicate) {
        record.duplicate = located(
            record.where, fmt::format("duplicate field {}", quote_value(value.scalar)), value.mark);
      }
      return;
    }
    const auto names = keys_of(record.type);
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == value.scalar) record.field = static_cast<int>(i);
    }
  }

  // The end of the innermost collection.
  void end() {
    Frame done = std::move(frames_.back());
    frames_.pop_back();
    if (auto* skip = std::get_if<SkipFrame>(&done)) {
      if (--skip->depth > 0) frames_.push_back(std::move(done));
    } else if (auto* list = std::get_if<ListFrame>(&done)) {
      (list->item_type == RecordType::FileEntry ? files_error_ : componments_error_) =
          std::move(list->error);
    } else {
      end_record(std::get<RecordFrame>(done));
    }
  }

  void end_record(const RecordFrame& record) {
    if (record.type == RecordType::Feed) {
      result_ = read_config(record);
      return;
    }
    ListFrame& list = std::get<ListFrame>(frames_.back());
    if (record.type == RecordType::FileEntry) {
      auto entry = read_file_entry(record);
      if (entry)
        files_.push_back(std::move(*entry));
      else
        list.error = std::move(entry.error());
    } else {
      auto component = read_component(record);
      if (component)
        componments_.push_back(std::move(*component));
      else
        list.error = std::move(component.error());
    }
  }

  Result<Config> read_config(const RecordFrame& record) {
    if (auto checked = check_keys(record); !checked) return std::unexpected(checked.error());
    Config config;
    auto version = read_text(*record.values[0], "version");
    if (!version) return std::unexpected(version.error());
    config.version = std::move(*version);

    const Value& files = *record.values[kFiles];
    if (files.kind != Value::Kind::Sequence) {
      return std::unexpected(wrong_type(files, "files", "a sequence"));
    }
    if (files_error_) return std::unexpected(*files_error_);
    if (files_.empty()) {
      return std::unexpected(
          located("files", "the list is empty: the feed names no application archive", files.mark));
    }
    config.files = std::move(files_);

    const Value& componments = *record.values[kComponments];
    if (componments.kind != Value::Kind::Sequence) {
      return std::unexpected(wrong_type(componments, "componments", "a sequence"));
    }
    if (componments_error_) return std::unexpected(*componments_error_);
    config.componments = std::move(componments_);
    return config;
  }

  ReadAheadBound& bound_;
  std::vector<Frame> frames_;
  std::vector<FileEntry> files_;
  std::vector<Component> componments_;
  std::optional<Error> files_error_;
  std::optional<Error> componments_error_;
  std::optional<Result<Config>> result_;
};

// Stops at the start of a second document, before any of it is read.
class SecondDocument final : public YAML::EventHandler {
 public:
  void OnDocumentStart(const YAML::Mark& mark) override {
    throw Refusal{located("", "a feed is one YAML document, but a second one begins", mark)};
  }
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t,
                const std::string&) override {}
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                       YAML::EmitterStyle::value) override {}
  void OnSequenceEnd() override {}
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                  YAML::EmitterStyle::value) override {}
  void OnMapEnd() override {}
};

}  // namespace

Result<Config> read_feed_document(std::string_view text) {
  if (text.size() > kMaxFeedBytes) return fail(std::string(kFeedTooLarge));
  if (const auto deep = FlowNestingScan(text, kMaxFlowNesting).first_beyond_limit()) {
    return std::unexpected(
        located("", fmt::format("flow collections are nested more than {} deep", kMaxFlowNesting),
                mark_at(*deep)));
  }
  ReadAheadBound bound(text, kMaxPendingIndicators);
  std::istream stream(&bound);
  FeedReader reader(bound);
  std::optional<Error> error;
  try {
    YAML::Parser parser(stream);
    parser.HandleNextDocument(reader);
    SecondDocument second;
    parser.HandleNextDocument(second);
  } catch (const YAML::Exception& exception) {
    error = located("", exception.msg, exception.mark);
  } catch (const Refusal& refusal) {
    error = refusal.error;
  }
  // What yaml-cpp made of a text ended early does not count.
  if (const auto held_from = bound.held_from()) {
    const TextPlace place = place_of(text, *held_from);
    return fail(
        fmt::format("more than {} YAML indicators follow line {} column {} before a node "
                    "is complete",
                    kMaxPendingIndicators, place.line + 1, place.column + 1));
  }
  if (error) return std::unexpected(std::move(*error));
  return std::move(reader).result();
}

void append_installer_component(Config& config) {
  const FileEntry& archive = config.files.front();
  config.componments.push_back(Component{
      .role = std::string(kInstallerRole),
      .version = config.version,
      .url = archive.url,
      .md5 = archive.sha512,
      .size = archive.size,
  });
}

bool is_safe_role(std::string_view role) {
  if (role.empty() || role == "." || role == "..") return false;
  for (std::size_t i = 0; i < role.size(); ++i) {
    const auto byte = static_cast<unsigned char>(role[i]);
    if (byte == '/' || byte < 0x20 || byte == 0x7F) return false;
    // U+0080..U+009F, the C1 controls.
    if (byte == 0xC2 && i + 1 < role.size()) {
      const auto next = static_cast<unsigned char>(role[i + 1]);
      if (next >= 0x80 && next < 0xA0) return false;
    }
  }
  return true;
}

}  // namespace tavrin
