/*
 * Checks parse_minisign_key, key_id_text and verify_minisign against files made by the real
 * minisign program, run through the shell. The fixture generates two key pairs in a temporary
 * folder, and sign produces a message together with its signature text. The verification test
 * copies a signed sample for each table row, applies that row's edit, and compares the outcome
 * with an exact error text or, where that is empty, with success. The edits are small functions
 * built by flip, put, replace and edit_line, so a row states just what it damages.
 */
#include "signature/minisign.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace tavrin {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Passed with -t and compared whole after verification, so the tab inside it has to survive the
// shell, the signature file and the parser.
const std::string kComment = "timestamp:1700000000\tfile:latest-mac.yml";
// Ordered so that a digit's position is its six-bit value, which flip_digit relies on.
const std::string kBase64Digits =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Single-quoted for the shell; the texts here hold no single quote.
std::string shell_quoted(const std::string& text) { return "'" + text + "'"; }

// TAVRIN_MINISIGN has to be a string literal, since it is joined to the space at compile time.
// With /dev/null as its input minisign can't wait for someone to type, and a non-zero status
// throws, so a failed setup is not mistaken for a verification result.
void run_minisign(const std::string& arguments) {
  const std::string command = TAVRIN_MINISIGN " " + arguments + " </dev/null >/dev/null";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// The printed id comes from minisign's own text and the key from the parser under test, which lets
// the tests check one against the other.
struct KeyPair {
  std::filesystem::path public_file, secret_file;
  std::string printed_id;  // as minisign writes it in the public key's comment
  MinisignKey key;
};

// -W makes a secret key without a password, so that neither this run nor later signing has to ask
// for one.
KeyPair make_key_pair(const TempDir& dir, const std::string& name) {
  KeyPair pair{dir / (name + ".pub"), dir / (name + ".key"), {}, {}};
  run_minisign("-G -W -p " + shell_quoted(pair.public_file) + " -s " +
               shell_quoted(pair.secret_file));
  const std::string text = read_file(pair.public_file);
  // The id is what stands between this prefix and the first line break. Any other wording throws
  // here rather than giving a wrong id to the later comparisons.
  const std::string prefix = "untrusted comment: minisign public key ";
  if (!text.starts_with(prefix)) throw std::runtime_error("unexpected public key file: " + text);
  pair.printed_id = text.substr(prefix.size(), text.find('\n') - prefix.size());
  pair.key = parse_minisign_key(text).value();
  return pair;
}

// A change may edit both parts, so they travel together: the message as signed and the text of its
// .minisig file.
struct Signed {
  std::string message;
  std::string signature;
};

// The message holds a NUL byte: every byte counts, not a C string's.
Signed sign(const TempDir& dir, const KeyPair& signer, bool legacy) {
  // Separate names keep the legacy and prehashed signatures from sharing one .minisig path.
  const auto file = dir / (legacy ? "legacy.yml" : "feed.yml");
  // The length is given because construction from the bare literal would stop at the NUL, after 15
  // of the 29 bytes.
  const std::string message("version: 1.2.3\n\0path: app.7z\n", 29);
  write_file(file, message);
  // -l asks for the legacy form, which signs the message itself; without it minisign signs a hash
  // of the message.
  run_minisign(std::string("-S ") + (legacy ? "-l " : "") + "-s " +
               shell_quoted(signer.secret_file) + " -m " + shell_quoted(file) + " -t " +
               shell_quoted(kComment));
  return {message, read_file(file.string() + ".minisig")};
}

using Change = std::function<void(Signed&)>;

// Edits one line (from 0) of the signature file.
Change edit_line(std::size_t index, std::function<void(std::string&)> edit) {
  // Captures by value, because the returned function runs long after edit_line's parameters are
  // gone.
  return [index, edit](Signed& s) {
    std::vector<std::string> lines;
    // Text that ends in a line break yields a last empty element, so joining the pieces again
    // restores that break. At the last piece `end` is npos, and substr cuts the huge count down to
    // what is left.
    for (std::size_t start = 0;;) {
      const std::size_t end = s.signature.find('\n', start);
      lines.push_back(s.signature.substr(start, end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    edit(lines.at(index));
    s.signature.clear();
    for (std::size_t i = 0; i < lines.size(); ++i) s.signature += (i ? "\n" : "") + lines[i];
  };
}

// Another base64 digit in that place: the lowest of its six bits flipped.
void flip_digit(std::string& line, std::size_t column) {
  // XOR with 1 swaps neighbours, such as A (0) with B (1) or / (63) with +, so the result stays a
  // valid digit. For a character outside the alphabet, such as the padding "=", find gives npos
  // and `at` throws.
  line.at(column) = kBase64Digits.at(kBase64Digits.find(line.at(column)) ^ 1);
}

// Keeps the text well-formed base64, so the case gets past decoding and fails on the bytes
// themselves.
Change flip(std::size_t index, std::size_t column) {
  return edit_line(index, [column](std::string& line) { flip_digit(line, column); });
}

// Unlike flip, can write a character that is no base64 digit.
Change put(std::size_t index, std::size_t column, char digit) {
  return edit_line(index, [column, digit](std::string& line) { line.at(column) = digit; });
}

// Touches the first occurrence. If `from` is absent, the position is npos and string::replace
// throws, so a case can't pass with nothing changed.
Change replace(std::string from, std::string to) {
  return [from, to](Signed& s) { s.signature.replace(s.signature.find(from), from.size(), to); };
}

// Members initialise in the order declared: `dir` must stay first because both key pairs are
// written into it. Each test gets a new fixture and so new keys.
class Minisign : public ::testing::Test {
 protected:
  TempDir dir;
  KeyPair signer = make_key_pair(dir, "signer");
  KeyPair other = make_key_pair(dir, "other");
};

TEST_F(Minisign, VerifiesWhatMinisignSignedAndRefusesEveryChange) {
  const std::string mismatch = "signature does not match";
  const std::string comment_mismatch = "trusted comment signature does not match";
  const std::string malformed = "signature is malformed: ";
  // An empty function, which the loop tests for and skips.
  const Change as_written;
  struct Case {
    std::string name;
    bool legacy;
    Change change;
    std::vector<MinisignKey> keys;
    std::string error;  // empty: verified
  };
  // In base64 the algorithm bytes "ED" (prehashed) start with RU and "Ed" (legacy) with RW, so W
  // in column 1 relabels the signature and X gives an unknown algorithm. Erasing 4 digits removes
  // exactly 3 bytes, which leaves valid base64 of the wrong length. The 74 signature bytes end in
  // three digits and one "=", so the lowest bit of the digit before "=" belongs to no byte: the
  // bytes decode the same, yet the text must be refused. The "trusted comment: " replacement
  // starts with a line break because "untrusted comment: " contains the same words.
  const std::vector<Case> cases = {
      {"prehashed", false, as_written, {signer.key}, ""},
      {"legacy", true, as_written, {signer.key}, ""},
      {"second of two keys signs", false, as_written, {other.key, signer.key}, ""},
      {"CRLF, no final newline",
       false,
       [](Signed& s) {
         s.signature.pop_back();
         // After the insertion `at` is on the "\r" and its "\n" follows; stepping by 2 passes
         // both, while a smaller step would find the same break for ever.
         for (std::size_t at = 0; (at = s.signature.find('\n', at)) != std::string::npos; at += 2) {
           s.signature.insert(at, "\r");
         }
       },
       {signer.key},
       ""},
      {"message byte changed", false, [](Signed& s) { s.message[3] ^= 1; }, {signer.key}, mismatch},
      {"message byte changed, legacy",
       true,
       [](Signed& s) { s.message[20] ^= 1; },
       {signer.key},
       mismatch},
      {"signature byte changed", false, flip(1, 50), {signer.key}, mismatch},
      {"prehashed signature relabelled legacy", false, put(1, 1, 'W'), {signer.key}, mismatch},
      {"trusted comment changed",
       false,
       replace("1700000000", "1700000001"),
       {signer.key},
       comment_mismatch},
      {"global signature byte changed", false, flip(3, 20), {signer.key}, comment_mismatch},
      {"another key configured",
       false,
       as_written,
       {other.key},
       "signed by an unknown key " + signer.printed_id},
      {"no key configured", false, as_written, {}, "signed by an unknown key " + signer.printed_id},
      {"garbage",
       false,
       [](Signed& s) { s.signature = "garbage"; },
       {signer.key},
       malformed + "expected 4 lines"},
      {"empty", false, [](Signed& s) { s.signature.clear(); }, {signer.key}, malformed + "empty"},
      {"trailing empty lines", false, [](Signed& s) { s.signature += "\n\n"; }, {signer.key}, ""},
      {"trailing empty lines, CRLF",
       false,
       [](Signed& s) {
         // Puts the "\r" before the final line break, so the last real line ends in CRLF like the
         // empty one added after it.
         s.signature.insert(s.signature.size() - 1, "\r");
         s.signature += "\r\n";
       },
       {signer.key},
       ""},
      {"a fifth line",
       false,
       [](Signed& s) { s.signature += "x\n"; },
       {signer.key},
       malformed + "expected 4 lines"},
      {"a trailing line of blanks",
       false,
       [](Signed& s) { s.signature += " \n"; },
       {signer.key},
       malformed + "expected 4 lines"},
      {"no untrusted comment",
       false,
       replace("untrusted comment:", "comment:"),
       {signer.key},
       malformed + "no untrusted comment"},
      {"no trusted comment",
       false,
       replace("\ntrusted comment: ", "\ncomment: "),
       {signer.key},
       malformed + "no trusted comment"},
      {"junk in base64", false, put(1, 10, '*'), {signer.key}, malformed + "bad base64"},
      {"white space in base64", false, put(1, 10, ' '), {signer.key}, malformed + "bad base64"},
      {"bits beyond the last byte set",
       false,
       edit_line(1, [](std::string& line) { flip_digit(line, line.find('=') - 1); }),
       {signer.key},
       malformed + "bad base64"},
      {"signature cut short",
       false,
       edit_line(1, [](std::string& line) { line.erase(8, 4); }),
       {signer.key},
       malformed + "wrong length"},
      {"unknown algorithm", false, put(1, 1, 'X'), {signer.key}, malformed + "unknown algorithm"},
      {"global signature junk",
       false,
       put(3, 5, '!'),
       {signer.key},
       malformed + "bad base64 in the global signature"},
      {"global signature cut short",
       false,
       edit_line(3, [](std::string& line) { line.erase(8, 4); }),
       {signer.key},
       malformed + "wrong length of the global signature"},
  };
  // Signed once for the whole table; each case works on its own copy, so no edit reaches the next
  // case.
  const Signed prehashed = sign(dir, signer, false);
  const Signed legacy = sign(dir, signer, true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Signed input = c.legacy ? legacy : prehashed;
    if (c.change) c.change(input);
    const auto result = verify_minisign(input.message, input.signature, c.keys);
    if (c.error.empty()) {
      // Has to be an ASSERT: reading the value of a failed result below would be undefined. The
      // streamed error is evaluated only when the assertion fails.
      ASSERT_TRUE(result.has_value()) << result.error().message;
      EXPECT_EQ(result->key_id, signer.printed_id);
      EXPECT_EQ(result->trusted_comment, kComment);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message, c.error);
    }
  }
}

TEST_F(Minisign, ReadsPublicKeysAsMinisignPrintsThem) {
  const std::string file = read_file(signer.public_file);
  // Takes what lies between the two line breaks: the 2 subtracted covers the first break and the
  // final one.
  const std::string line = file.substr(file.find('\n') + 1, file.size() - file.find('\n') - 2);
  const std::string malformed = "public key is malformed: ";
  struct Case {
    std::string name;
    std::string text;
    std::string error;  // empty: the signer's key
  };
  // Rows that edit the base64 keep its length or drop a whole group of 4 digits, so each meets the
  // intended check. RUQ in place of the first three digits is the prehashed signature's algorithm,
  // which is not valid for a key.
  const std::vector<Case> cases = {
      {"the .pub file", file, ""},
      {"the base64 line", line, ""},
      {"the line with CRLF", line + "\r\n", ""},
      {"empty", "", malformed + "empty"},
      {"a third line", file + "RWQ=\n", malformed + "expected 1 or 2 lines"},
      {"no untrusted comment", "comment\n" + line, malformed + "no untrusted comment"},
      {"junk in base64", line.substr(0, 20) + "*" + line.substr(21), malformed + "bad base64"},
      {"white space around", " " + line, malformed + "bad base64"},
      {"cut short", line.substr(0, line.size() - 4), malformed + "wrong length"},
      {"a signature's algorithm", "RUQ" + line.substr(3), malformed + "unknown algorithm"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto key = parse_minisign_key(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(key.has_value()) << key.error().message;
      EXPECT_EQ(*key, signer.key);
    } else {
      ASSERT_FALSE(key.has_value());
      EXPECT_EQ(key.error().message, c.error);
    }
  }
  EXPECT_EQ(key_id_text(signer.key.id), signer.printed_id);
  EXPECT_EQ(key_id_text(other.key.id), other.printed_id);
  // Were the two keys equal, the unknown-key cases would show nothing.
  EXPECT_NE(signer.key, other.key);
}

}  // namespace
}  // namespace tavrin
