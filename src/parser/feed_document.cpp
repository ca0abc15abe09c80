#include "parser/feed_document.hpp"

#include <fmt/core.h>
#include <yaml-cpp/yaml.h>

#include <array>
#include <charconv>
#include <initializer_list>
#include <optional>

#include "core/quoted_text.hpp"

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

std::string kind(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Null:
      return "null";
    case YAML::NodeType::Sequence:
      return "sequence";
    case YAML::NodeType::Map:
      return "mapping";
    default: {
      // yaml-cpp tags plain scalars "?" and quoted ones "!".
      const std::string_view written = node.Tag() == "?"   ? "text"
                                       : node.Tag() == "!" ? "quoted text"
                                                           : "tagged text";
      return fmt::format("{} {}", written, quote_text(node.Scalar()));
    }
  }
}

Error wrong_type(const YAML::Node& node, std::string_view where, std::string_view expected) {
  return located(where, fmt::format("invalid type: {}, expected {}", kind(node), expected),
                 node.Mark());
}

// The values of a record's listed keys in the order of `names`. Checks that the record is a
// mapping, that no listed key comes twice and that none is missing.
template <std::size_t N>
Result<std::array<YAML::Node, N>> record_fields(const YAML::Node& record,
                                                const std::array<std::string_view, N>& names,
                                                std::string_view where) {
  if (!record.IsMap()) return std::unexpected(wrong_type(record, where, "a mapping"));
  // emplace, never assign: assigning a yaml-cpp node rewrites the document node it refers to.
  std::array<std::optional<YAML::Node>, N> found;
  for (const auto& pair : record) {
    if (!pair.first.IsScalar()) continue;
    for (std::size_t i = 0; i < N; ++i) {
      if (pair.first.Scalar() != names[i]) continue;
      if (found[i]) {
        return std::unexpected(
            located(where, fmt::format("duplicate field `{}`", names[i]), pair.first.Mark()));
      }
      found[i].emplace(pair.second);
    }
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (!found[i]) {
      return std::unexpected(
          located(where, fmt::format("missing field `{}`", names[i]), record.Mark()));
    }
  }
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<YAML::Node, N>{*found[I]...};
  }
  (std::make_index_sequence<N>{});
}

// Any scalar, in its written form; an empty value is the empty text.
Result<std::string> read_text(const YAML::Node& value, std::string_view where) {
  if (value.IsNull()) return std::string();
  if (value.IsScalar()) return value.Scalar();
  return std::unexpected(wrong_type(value, where, "text"));
}

// A plain integer as YAML's core schema writes it: decimal with an optional "+", or with a
// "0x" or "0o" prefix.
Result<std::uint64_t> read_size(const YAML::Node& value, std::string_view where) {
  constexpr std::string_view expected = "an unquoted non-negative integer that fits in 64 bits";
  if (!value.IsScalar() || value.Tag() != "?") {
    return std::unexpected(wrong_type(value, where, expected));
  }
  const std::string& text = value.Scalar();
  std::string_view digits = text;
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
        where, fmt::format("invalid value: {} does not fit in 64 bits", text), value.Mark()));
  }
  if (error != std::errc() || !whole) {
    return std::unexpected(wrong_type(value, where, expected));
  }
  return size;
}

template <class T>
Result<std::vector<T>> read_list(const YAML::Node& value, std::string_view where,
                                 Result<T> (*read_one)(const YAML::Node&, std::string_view)) {
  if (!value.IsSequence()) return std::unexpected(wrong_type(value, where, "a sequence"));
  std::vector<T> items;
  for (std::size_t i = 0; i < value.size(); ++i) {
    auto item = read_one(value[i], fmt::format("{}[{}]", where, i));
    if (!item) return std::unexpected(item.error());
    items.push_back(std::move(*item));
  }
  return items;
}

struct TextField {
  std::string_view name;
  const YAML::Node& value;
  std::string& target;
};

Result<void> read_texts(std::string_view where, std::initializer_list<TextField> fields) {
  for (const TextField& field : fields) {
    auto text = read_text(field.value, member(where, field.name));
    if (!text) return std::unexpected(text.error());
    field.target = std::move(*text);
  }
  return {};
}

Result<FileEntry> read_file_entry(const YAML::Node& node, std::string_view where) {
  const auto fields = record_fields<3>(node, {"url", "sha512", "size"}, where);
  if (!fields) return std::unexpected(fields.error());
  const auto& [url, sha512, size] = *fields;
  FileEntry entry;
  const auto texts = read_texts(where, {{"url", url, entry.url}, {"sha512", sha512, entry.sha512}});
  if (!texts) return std::unexpected(texts.error());
  const auto bytes = read_size(size, member(where, "size"));
  if (!bytes) return std::unexpected(bytes.error());
  entry.size = *bytes;
  return entry;
}

Result<Component> read_component(const YAML::Node& node, std::string_view where) {
  const auto fields = record_fields<5>(node, {"role", "version", "url", "md5", "size"}, where);
  if (!fields) return std::unexpected(fields.error());
  const auto& [role, version, url, md5, size] = *fields;
  Component component;
  const auto texts = read_texts(where, {{"role", role, component.role},
                                        {"version", version, component.version},
                                        {"url", url, component.url},
                                        {"md5", md5, component.md5}});
  if (!texts) return std::unexpected(texts.error());
  if (!is_safe_role(component.role)) {
    return std::unexpected(located(member(where, "role"),
                                   fmt::format("unsafe role {}: a role must be a single file name",
                                               quote_text(component.role)),
                                   role.Mark()));
  }
  const auto bytes = read_size(size, member(where, "size"));
  if (!bytes) return std::unexpected(bytes.error());
  component.size = *bytes;
  return component;
}

Result<Config> read_config(const YAML::Node& document) {
  const auto fields = record_fields<3>(document, {"version", "files", "componments"}, "");
  if (!fields) return std::unexpected(fields.error());
  const auto& [version, files, componments] = *fields;
  Config config;
  auto text = read_text(version, "version");
  if (!text) return std::unexpected(text.error());
  config.version = std::move(*text);
  auto entries = read_list<FileEntry>(files, "files", read_file_entry);
  if (!entries) return std::unexpected(entries.error());
  if (entries->empty()) {
    return std::unexpected(
        located("files", "the list is empty: the feed names no application archive", files.Mark()));
  }
  config.files = std::move(*entries);
  auto components = read_list<Component>(componments, "componments", read_component);
  if (!components) return std::unexpected(components.error());
  config.componments = std::move(*components);
  return config;
}

}  // namespace

Result<Config> read_feed_document(std::string_view text) {
  try {
    return read_config(YAML::Load(std::string(text)));
  } catch (const YAML::Exception& error) {
    return std::unexpected(located("", error.msg, error.mark));
  }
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
