/*
 * Parses properties text into an ordered Properties set, checks its "${name}" references, and
 * writes sets back out. Parse cuts the text into natural lines with Lines, joins continued lines,
 * and gives each logical line to LineParser, which splits the key from the value and undoes
 * escapes. ReferenceChecker walks every value of a finished set and throws ReferenceError.
 * SetChecker walks one new entry before CheckedProperties::Set stores it and throws plain Error
 * texts. Both checkers remember names they have already walked, so that values repeating a
 * reference are not walked again; Write and Format escape pairs so that Parse reads them back.
 */
#include "platform/props/props.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "platform/fs/fs.h"
#include "platform/text/secret.h"

namespace platform::props {

namespace {

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

// Joins only the names, ignoring the values: {{"a", ...}, {"b", ...}} gives "a -> b".
std::string Path(const ReferenceError::Chain& chain) {
  std::string out;
  for (const auto& [name, value] : chain) {
    if (!out.empty()) out += " -> ";
    out += name;
  }
  return out;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\f'; }

std::size_t SkipBlanks(std::string_view s, std::size_t i) {
  while (i < s.size() && IsBlank(s[i])) ++i;
  return i;
}

// A line ends in a continuation when its trailing backslashes are odd in number;
// an even run is a series of escaped backslashes.
bool Continues(std::string_view line) {
  // Example: "a=1\" has one trailing backslash and continues, while "a=x\\" has two and does not.
  std::size_t n = 0;
  while (n < line.size() && line[line.size() - 1 - n] == '\\') ++n;
  return n % 2 == 1;
}

// Picks one to four bytes by range: U+00E9 is below 0x800, so it becomes 0xC0|(0xE9>>6)=0xC3 and
// then 0x80|(0xE9&0x3F)=0xA9.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Reads exactly four hex digits of either case starting at `at`. It gives nullopt when fewer than
// four characters remain or when any of them is not hex; for example, "00e9" gives 0xE9.
std::optional<char32_t> Hex4(std::string_view s, std::size_t at) {
  if (at + 4 > s.size()) return std::nullopt;
  char32_t v = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    char c = s[i];
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<char32_t>(d);
  }
  return v;
}

// Works on one logical line whose leading blanks and continuations are already gone; `source_` and
// `line_` serve only to name the line in a failure.
class LineParser {
 public:
  LineParser(std::string_view source, int line) : source_(source), line_(line) {}

  // `s[i]` is a backslash; appends what the escape stands for and returns the
  // position after it.
  std::size_t Unescape(std::string_view s, std::size_t i, std::string& out) const {
    if (i + 1 >= s.size()) return s.size();  // a lone backslash at the end of input
    char c = s[i + 1];
    // A 'u' breaks out of the switch to the four-digit decoding below. Any other character stands
    // for itself, so "\q" gives "q", "\#" gives "#" and "\\" gives a single backslash.
    switch (c) {
      case 't': out += '\t'; return i + 2;
      case 'n': out += '\n'; return i + 2;
      case 'r': out += '\r'; return i + 2;
      case 'f': out += '\f'; return i + 2;
      case 'u': break;
      default: out += c; return i + 2;
    }
    auto unit = Hex4(s, i + 2);
    // Fewer than four hex digits throw, naming the first natural line of the logical line.
    if (!unit) throw Error::BadUnicodeEscape(source_, line_);
    std::size_t next = i + 6;
    char32_t cp = *unit;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // When the second escape exists but its hex is bad, nothing is consumed here; the caller's
      // next Unescape meets that escape and throws.
      auto low = next + 1 < s.size() && s[next] == '\\' && s[next + 1] == 'u' ? Hex4(s, next + 2) : std::nullopt;
      if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
        next += 6;
      } else {
        cp = 0xFFFD;
      }
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    AppendUtf8(out, cp);
    return next;
  }

  // The key runs up to the first unescaped '=', ':' or blank, so escaped separators stay in the
  // key. Then come blanks, at most one '=' or ':', and more blanks. Everything after that is the
  // value, with trailing blanks kept: "a   =   x y  " gives "a" and "x y  ", and "lonely" gives an
  // empty value.
  std::pair<std::string, std::string> Pair(std::string_view s) const {
    std::string key;
    std::size_t i = 0;
    while (i < s.size()) {
      char c = s[i];
      if (c == '\\') {
        i = Unescape(s, i, key);
        continue;
      }
      if (c == '=' || c == ':' || IsBlank(c)) break;
      key += c;
      ++i;
    }
    i = SkipBlanks(s, i);
    // Only one separator is consumed, so "d::e" gives the value ":e" and "a=b=c" gives "b=c".
    if (i < s.size() && (s[i] == '=' || s[i] == ':')) i = SkipBlanks(s, i + 1);
    std::string value;
    while (i < s.size()) {
      if (s[i] == '\\') {
        i = Unescape(s, i, value);
      } else {
        value += s[i++];
      }
    }
    return {std::move(key), std::move(value)};
  }

 private:
  std::string_view source_;
  int line_;
};

// Splits the text at "\r\n", "\r" or "\n" and numbers natural lines from 1. Each returned line is
// a view into `text_`, so the text must outlive it.
class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text) {}

  bool Next(std::string_view& line) {
    // No empty line follows a final terminator: "a\n" yields one line, and empty text yields none.
    if (pos_ >= text_.size()) return false;
    std::size_t end = text_.find_first_of("\r\n", pos_);
    if (end == std::string_view::npos) end = text_.size();
    line = text_.substr(pos_, end - pos_);
    pos_ = end;
    // "\r\n" counts as one terminator, so "a\r\nb" is two lines rather than three.
    if (pos_ < text_.size()) pos_ += text_.compare(pos_, 2, "\r\n") == 0 ? 2 : 1;
    ++number_;
    return true;
  }
  int number() const { return number_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  int number_ = 0;
};

// One checker serves a whole CheckReferences call. `chain_` holds the names from the checked key
// to the current value, each with its value, for the error. `passed_` outlives each key and
// records the deepest depth at which a name was fully walked.
class ReferenceChecker {
 public:
  ReferenceChecker(const Properties& props, const Lookup& lookup) : props_(props), lookup_(lookup) {}

  void CheckKey(const std::string& key, const std::string& value) {
    // The chain restarts for every key, while `passed_` carries over from earlier keys.
    chain_ = {{key, value}};
    Visit(value, 0);
  }

 private:
  // The references of `value`, reached through `depth` references so far.
  void Visit(const std::string& value, int depth) {
    // The name runs from "${" to the first following "}", so "${}" follows the empty name, which
    // normally resolves nowhere.
    std::size_t pos = 0;
    while ((pos = value.find("${", pos)) != std::string::npos) {
      std::size_t end = value.find('}', pos + 2);
      if (end == std::string::npos) throw ReferenceError::Malformed(chain_);
      Follow(value.substr(pos + 2, end - pos - 2), depth + 1);
      pos = end + 1;
    }
  }

  void Follow(const std::string& name, int depth) {
    for (const auto& link : chain_) {
      // The cycle test comes before the depth test, so a deep cycle is reported as Circular.
      if (link.first == name) throw ReferenceError::Circular(chain_, name);
    }
    // With ChainOf(0, 65), k64 is reached at depth 64 and passes; following k65 reaches depth 65
    // and throws, and the chain's last name is k64.
    if (depth > kMaxReferenceDepth) throw ReferenceError::TooDeep(chain_);
    std::optional<std::string> value = props_.Get(name);
    // A key of the set wins over `lookup`, and an empty Lookup consults only the set. A value
    // found through lookup is walked too, so a malformed environment value still fails.
    if (!value && lookup_) value = lookup_(name);
    if (!value) return;  // defined nowhere: stays as written
    // A name that passed from a depth at least as deep passes again: this keeps
    // values that repeat references from costing exponential time.
    if (auto it = passed_.find(name); it != passed_.end() && it->second >= depth) return;
    chain_.emplace_back(name, *value);
    Visit(*value, depth);
    chain_.pop_back();
    // operator[] starts a new name at 0, and every depth here is at least 1, so the first pass
    // always records its depth.
    int& best = passed_[name];
    if (depth > best) best = depth;
  }

  const Properties& props_;
  const Lookup& lookup_;
  ReferenceError::Chain chain_;
  std::unordered_map<std::string, int> passed_;
};

std::string ReadFile(const std::filesystem::path& file) {
  try {
    return platform::fs::ReadFile(file);
  } catch (const platform::fs::Error& e) {
    // The reason alone: what follows "<op> <file>: ".
    std::string text = e.what();
    std::string prefix = file.string() + ": ";
    auto at = text.find(prefix);
    throw Error::Unreadable(file, at == std::string::npos ? text : text.substr(at + prefix.size()));
  }
}

// Tab, newline, form feed, carriage return and backslash are always escaped. A key also escapes
// blanks, ':' and '=', which would end it, and a leading '#' or '!', which would make the line a
// comment. A value escapes only a leading blank, which Pair would otherwise skip after the
// separator; other bytes, non-ASCII included, pass through unchanged.
void Escape(std::ostream& out, std::string_view s, bool key) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    switch (c) {
      case '\t': out << "\\t"; continue;
      case '\n': out << "\\n"; continue;
      case '\f': out << "\\f"; continue;
      case '\r': out << "\\r"; continue;
      case '\\': out << "\\\\"; continue;
      default: break;
    }
    bool escape = key ? (c == ' ' || c == ':' || c == '=' || (i == 0 && (c == '#' || c == '!'))) : (i == 0 && c == ' ');
    if (escape) out << '\\';
    out << c;
  }
}

}  // namespace

Error Error::Unreadable(const std::filesystem::path& file, const std::string& cause) {
  return Error("cannot read " + Quoted(file.string()) + ": " + cause);
}

Error Error::BadUnicodeEscape(std::string_view source, int line) {
  return Error("malformed \\uxxxx escape in line " + std::to_string(line) + " of " + Quoted(std::string(source)));
}

// The failing value is the last link of the chain; "reached through" appears only when the chain
// holds more than the checked key.
ReferenceError ReferenceError::Malformed(Chain chain) {
  std::string msg =
      "malformed reference in the value of " + Quoted(chain.back().first) + ": \"${\" without a closing \"}\"";
  if (chain.size() > 1) msg += " (reached through " + Path(chain) + ")";
  return ReferenceError(Kind::Malformed, std::move(chain), std::move(msg));
}

// Names the checked key, then the path with the repeated name added: "a -> b -> c -> b".
ReferenceError ReferenceError::Circular(Chain chain, const std::string& repeated) {
  std::string msg =
      "circular reference in the value of " + Quoted(chain.front().first) + ": " + Path(chain) + " -> " + repeated;
  return ReferenceError(Kind::Circular, std::move(chain), std::move(msg));
}

ReferenceError ReferenceError::TooDeep(Chain chain) {
  std::string msg = "references in the value of " + Quoted(chain.front().first) + " are nested deeper than " +
                    std::to_string(kMaxReferenceDepth) + " (stopped at the value of " + Quoted(chain.back().first) +
                    ")";
  return ReferenceError(Kind::TooDeep, std::move(chain), std::move(msg));
}

Error Error::MalformedExpression() { return Error("malformed expression"); }

Error Error::CircularReference(const std::vector<std::pair<std::string, std::string>>& chain) {
  std::string msg = "circular reference in:\n";
  for (const auto& [key, value] : chain) msg += key + "=" + value + "\n";
  return Error(std::move(msg));
}

Error Error::ExpansionTooDeep() { return Error("expansion too deep"); }

namespace {

// Follows the references of one value as the checked set sees them.
class SetChecker {
 public:
  // `key` stands for `value` while it is checked, whatever the set holds for it.
  // `secrets` names the entries of the set whose values are secret; `secret`
  // tells the same of `value`.
  SetChecker(const Properties& props, const Lookup& lookup, const std::string& key, const std::string& value,
             bool secret, const std::unordered_set<std::string>& secrets)
      : props_(props), lookup_(lookup), key_(key), value_(value), secret_(secret), secrets_(secrets) {}

  // `names_` holds the chain of names starting with the key being set; `passed_` lasts for this
  // one Check.
  void Check() {
    names_ = {key_};
    Visit(value_);
  }

 private:
  void Visit(const std::string& value) {
    // Depth is counted in names: with k0 through k63, the value of k63 is visited with 64 names
    // and passes, while a 65th name throws.
    if (names_.size() > static_cast<std::size_t>(kMaxReferenceDepth)) throw Error::ExpansionTooDeep();
    std::size_t pos = 0;
    while ((pos = value.find("${", pos)) != std::string::npos) {
      std::size_t end = value.find('}', pos + 2);
      if (end == std::string::npos) throw Error::MalformedExpression();
      Follow(value.substr(pos + 2, end - pos - 2));
      pos = end + 1;
    }
  }

  void Follow(const std::string& name) {
    // The text lists every name on the chain, not the repeated one, each with a value from Get and
    // masked when secret. A name found only through lookup shows as empty, because Get does not
    // consult lookup.
    if (std::find(names_.begin(), names_.end(), name) != names_.end()) {
      std::vector<std::pair<std::string, std::string>> chain;
      for (const auto& n : names_) chain.emplace_back(n, text::Shown(Get(n).value_or(""), IsSecret(n)));
      throw Error::CircularReference(chain);
    }
    // A name that passed with as many names on the chain passes again: the set
    // holds no cycle, so only the depth can differ, and repeated references would
    // otherwise cost exponential time.
    std::size_t depth = names_.size() + 1;
    if (auto it = passed_.find(name); it != passed_.end() && it->second <= depth) return;
    std::optional<std::string> value = Get(name);
    // A name found nowhere is still pushed and visited as empty text, which holds no references.
    if (!value && lookup_) value = lookup_(name);
    names_.push_back(name);
    Visit(value.value_or(""));
    names_.pop_back();
    // `passed_` keeps, for each name, the smallest chain length it was walked with.
    auto [it, added] = passed_.emplace(name, depth);
    if (!added && depth < it->second) it->second = depth;
  }

  std::optional<std::string> Get(const std::string& name) const {
    // The key being set resolves to its new value, not its stored one, so that a reference to
    // itself is a cycle.
    if (name == key_) return value_;
    return props_.Get(name);
  }
  bool IsSecret(const std::string& name) const { return name == key_ ? secret_ : secrets_.contains(name); }

  const Properties& props_;
  const Lookup& lookup_;
  const std::string& key_;
  const std::string& value_;
  const bool secret_;
  const std::unordered_set<std::string>& secrets_;
  std::vector<std::string> names_;
  std::unordered_map<std::string, std::size_t> passed_;
};

}  // namespace

void CheckedProperties::Set(const std::string& key, std::string value, bool secret) {
  // The value counts while it is checked, so that a reference to itself is a
  // cycle; it is stored only when the check passes.
  SetChecker(props_, lookup_, key, value, secret, secret_).Check();
  props_.Set(key, std::move(value));
  // The flag follows the latest Set: an entry set again as not secret loses its mask.
  if (secret)
    secret_.insert(key);
  else
    secret_.erase(key);
}

// `index_` maps a key to its place in `pairs_`. A new key is appended, and an existing key's value
// is replaced in place, so "a=1, b=2, a=3" keeps the order a, b with a=3.
void Properties::Set(const std::string& key, std::string value) {
  auto [it, added] = index_.emplace(key, pairs_.size());
  if (added) {
    pairs_.emplace_back(key, std::move(value));
  } else {
    pairs_[it->second].second = std::move(value);
  }
}

std::optional<std::string> Properties::Get(const std::string& key) const {
  auto it = index_.find(key);
  if (it == index_.end()) return std::nullopt;
  return pairs_[it->second].second;
}

void Properties::Merge(const Properties& other) {
  // A key new to this set is appended in the order it has in `other`.
  for (const auto& [key, value] : other.pairs_) Set(key, value);
}

std::optional<std::string> Environment(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  // A variable that is set but empty gives "", not nullopt.
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

Properties Parse(std::string_view text, std::string_view source) {
  // The UTF-8 byte order mark is dropped only at the very start of the text.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  Properties props;
  Lines lines(text);
  std::string_view natural;
  while (lines.Next(natural)) {
    std::size_t i = SkipBlanks(natural, 0);
    // Comments are skipped before the continuation test, so a comment that ends in a backslash
    // does not continue.
    if (i == natural.size() || natural[i] == '#' || natural[i] == '!') continue;
    // Errors name the first natural line of a logical line.
    int first = lines.number();
    std::string logical(natural.substr(i));
    // The backslash is dropped and the next line is added without its leading blanks, so "one \"
    // then "    two" gives "one two". A backslash at the end of input is simply dropped, and a
    // continued line starting with '#' is value text, not a comment.
    while (Continues(logical)) {
      logical.pop_back();
      std::string_view more;
      if (!lines.Next(more)) break;
      logical.append(more.substr(SkipBlanks(more, 0)));
    }
    auto [key, value] = LineParser(source, first).Pair(logical);
    props.Set(key, std::move(value));
  }
  return props;
}

void CheckReferences(const Properties& props, const Lookup& lookup) {
  ReferenceChecker checker(props, lookup);
  // One checker serves every key, so its `passed_` is shared across the keys.
  for (const auto& [key, value] : props.Pairs()) checker.CheckKey(key, value);
}

Properties LoadFiles(const std::vector<std::filesystem::path>& files, const Lookup& lookup) {
  Properties all;
  // The files are merged first and checked once, so references may cross files and a later file
  // can close a cycle. An unreadable file throws before any check runs.
  for (const auto& file : files) all.Merge(Parse(ReadFile(file), file.string()));
  CheckReferences(all, lookup);
  return all;
}

void Write(std::ostream& out, const Properties& props) {
  for (const auto& [key, value] : props.Pairs()) {
    Escape(out, key, true);
    // Parse skips the blanks around the separator, so an empty value is written as "key = " and
    // still reads back as empty.
    out << " = ";
    Escape(out, value, false);
    out << '\n';
  }
}

std::string Format(const Properties& props) {
  std::ostringstream out;
  Write(out, props);
  return out.str();
}

}  // namespace platform::props
