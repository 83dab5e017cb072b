/*
 * Implements typed flag values, the flag set that declares, indexes and parses them, and the error
 * texts of the command line. Each value class writes into a caller's variable or into its own
 * storage. Declare records the default text and, for bools, the value taken without an argument,
 * then Add indexes the flag by name and shorthand. Parse walks the words and hands each flag to
 * ParseLong or ParseShort, both of which go through SetValue; there a value's parse failure
 * becomes an Error naming the flag, and a success sets changed.
 */
#include "platform/cli/flags.h"

#include <algorithm>
#include <limits>

#include "platform/gofmt/gofmt.h"

namespace platform::cli {

namespace {

// Widened through unsigned char so bytes above 0x7f reach QuoteRune as 128 to 255 rather than as
// negative values.
std::string QuoteChar(char c) { return platform::gofmt::QuoteRune(static_cast<unsigned char>(c)); }

// Number parsing with the rules of the Go language's strconv (base prefixes 0x, 0o,
// 0b and a leading 0 for octal, "_" between digits), since flag values follow them.
struct NumError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string NotWhole(const std::string& s) { return QuoteText(s) + " is not a whole number"; }
std::string NotWholeFromZero(const std::string& s) { return QuoteText(s) + " is not a whole number of 0 or more"; }
std::string OutOfRange(const std::string& s, const std::string& least, const std::string& most) {
  return QuoteText(s) + " is out of range: accepted are " + least + " to " + most;
}

// Setting bit 0x20 lowercases ASCII letters and leaves digits unchanged; the results are only
// compared against letters.
char Lower(char c) { return static_cast<char>(c | 0x20); }

// Underscores may appear only between digits or right after a base prefix: "1_000" and "0x_ff"
// pass, while "_1", "1__0" and "1_" fail. saw holds the class of the previous character: '^' at
// the start, '0' for a digit or prefix, '_' for an underscore, '!' for anything else.
bool UnderscoreOK(std::string s) {
  char saw = '^';
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s = s.substr(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' && (Lower(s[1]) == 'b' || Lower(s[1]) == 'o' || Lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = Lower(s[1]) == 'x';
  }
  for (; i < s.size(); i++) {
    if ((s[i] >= '0' && s[i] <= '9') || (hex && Lower(s[i]) >= 'a' && Lower(s[i]) <= 'f')) {
      saw = '0';
      continue;
    }
    if (s[i] == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// 0: ok; 1: syntax; 2: range.
int ParseUintBase0(const std::string& s0, uint64_t& out) {
  out = 0;
  if (s0.empty()) return 1;
  std::string s = s0;
  unsigned base = 10;
  // A leading 0 selects the base. "0b", "0o" and "0x" need at least one more character; otherwise
  // the 0 marks octal. So "017" is 15, a lone "0" leaves s empty and yields 0, and "0x" fails on
  // the 'x' as an octal digit.
  if (s[0] == '0') {
    if (s.size() >= 3 && Lower(s[1]) == 'b') {
      base = 2;
      s = s.substr(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'o') {
      base = 8;
      s = s.substr(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'x') {
      base = 16;
      s = s.substr(2);
    } else {
      base = 8;
      s = s.substr(1);
    }
  }
  bool underscores = false;
  const uint64_t max = std::numeric_limits<uint64_t>::max();
  for (char c : s) {
    unsigned d;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (Lower(c) >= 'a' && Lower(c) <= 'z') {
      d = static_cast<unsigned>(Lower(c) - 'a' + 10);
    } else {
      return 1;
    }
    if (d >= base) return 1;
    // out * base + d exceeds the maximum exactly when out > (max - d) / base. The test runs before
    // multiplying so nothing wraps, and on overflow out is left at the maximum.
    if (out > (max - d) / base) {
      out = max;
      return 2;
    }
    out = out * base + d;
  }
  // Digits are parsed first; the placement of underscores is then checked on the original text,
  // including its prefix.
  if (underscores && !UnderscoreOK(s0)) return 1;
  return 0;
}

uint64_t ParseUint(const std::string& s) {
  uint64_t v;
  int rc = ParseUintBase0(s, v);
  // Syntax errors and overflow give distinct NumError texts; the range text states 0 and the
  // uint64 maximum.
  if (rc == 1) throw NumError(NotWholeFromZero(s));
  if (rc == 2) throw NumError(OutOfRange(s, "0", std::to_string(std::numeric_limits<uint64_t>::max())));
  return v;
}

// bits sets the range. cutoff is 2^(bits-1), so positives go up to cutoff - 1 and negatives down
// to -cutoff: with 32 bits, "-2147483648" is accepted and "2147483648" is out of range. The sign
// is stripped here, so ParseUintBase0 never sees it.
int64_t ParseInt(const std::string& s0, int bits) {
  if (s0.empty()) throw NumError(NotWhole(s0));
  std::string s = s0;
  bool neg = false;
  if (s[0] == '+') {
    s = s.substr(1);
  } else if (s[0] == '-') {
    neg = true;
    s = s.substr(1);
  }
  uint64_t un;
  int rc = ParseUintBase0(s, un);
  if (rc == 1) throw NumError(NotWhole(s0));
  uint64_t cutoff = uint64_t{1} << (bits - 1);
  if (rc == 2 || (!neg && un >= cutoff) || (neg && un > cutoff))
    throw NumError(OutOfRange(s0, "-" + std::to_string(cutoff), std::to_string(cutoff - 1)));
  // Negating in unsigned arithmetic before the conversion keeps un = 2^63 from overflowing a
  // signed value; it becomes the smallest int64.
  return neg ? static_cast<int64_t>(0 - un) : static_cast<int64_t>(un);
}

// Only these exact spellings count, so "yes" or "tRUE" fail with the boolean cause text.
bool ParseBool(const std::string& s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  throw NumError(QuoteText(s) + " is not a boolean: use true or false");
}

// One record of comma-separated values with double-quoted fields.
std::vector<std::string> ReadCsvRecord(const std::string& line) {
  std::vector<std::string> out;
  size_t i = 0;
  auto fail = [](size_t col, const std::string& what) {
    return std::runtime_error("parse error on line 1, column " + std::to_string(col) + ": " + what);
  };
  while (true) {
    std::string field;
    if (i < line.size() && line[i] == '"') {
      size_t start = i++;
      (void)start;
      while (true) {
        if (i >= line.size()) throw fail(i + 1, "extraneous or missing \" in quoted-field");
        if (line[i] == '"') {
          if (i + 1 < line.size() && line[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          i++;
          break;
        }
        field += line[i++];
      }
      if (i < line.size() && line[i] != ',') throw fail(i + 1, "extraneous or missing \" in quoted-field");
    } else {
      while (i < line.size() && line[i] != ',') {
        if (line[i] == '"') throw fail(i + 1, "bare \" in non-quoted-field");
        field += line[i++];
      }
    }
    out.push_back(field);
    if (i >= line.size()) break;
    i++;  // the comma
  }
  return out;
}

// Writes one record that ReadCsvRecord reads back. A field is quoted when it holds a comma, quote,
// CR or LF or starts with a space or tab, and inner quotes are doubled, so {"a,b", "x"} becomes
// "a,b",x. Empty fields are written as nothing.
std::string WriteCsv(const std::vector<std::string>& fields) {
  std::string out;
  for (size_t i = 0; i < fields.size(); i++) {
    if (i) out += ',';
    const std::string& f = fields[i];
    bool quote = !f.empty() && (f.find_first_of(",\"\r\n") != std::string::npos || f[0] == ' ' || f[0] == '\t');
    if (!quote) {
      out += f;
      continue;
    }
    out += '"';
    for (char c : f) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out;
}

template <typename T>
class Holder {
 protected:
  // target_ points at the caller's variable when one is given and otherwise at own_, and every
  // value reads and writes through target_.
  explicit Holder(T* target) : target_(target ? target : &own_) {}
  T own_{};
  T* target_;
};

class BoolValue : public FlagValue, Holder<bool> {
 public:
  // Like the other values, the constructor stores the default in the target, so a caller's
  // variable holds the default from declaration on, before any parsing.
  BoolValue(bool* t, bool def) : Holder(t) { *target_ = def; }
  void Set(const std::string& s) override { *target_ = ParseBool(s); }
  std::string String() const override { return *target_ ? "true" : "false"; }
  std::string Type() const override { return "bool"; }
};

class StringValue : public FlagValue, Holder<std::string> {
 public:
  StringValue(std::string* t, const std::string& def) : Holder(t) { *target_ = def; }
  void Set(const std::string& s) override { *target_ = s; }
  std::string String() const override { return *target_; }
  std::string Type() const override { return "string"; }
};

class IntValue : public FlagValue, Holder<int64_t> {
 public:
  IntValue(int64_t* t, int64_t def) : Holder(t) { *target_ = def; }
  void Set(const std::string& s) override { *target_ = ParseInt(s, 64); }
  std::string String() const override { return std::to_string(*target_); }
  std::string Type() const override { return "int"; }
};

class Int32Value : public FlagValue, Holder<int32_t> {
 public:
  Int32Value(int32_t* t, int32_t def) : Holder(t) { *target_ = def; }
  void Set(const std::string& s) override { *target_ = static_cast<int32_t>(ParseInt(s, 32)); }
  std::string String() const override { return std::to_string(*target_); }
  std::string Type() const override { return "int32"; }
};

class UintValue : public FlagValue, Holder<uint64_t> {
 public:
  UintValue(uint64_t* t, uint64_t def) : Holder(t) { *target_ = def; }
  void Set(const std::string& s) override { *target_ = ParseUint(s); }
  std::string String() const override { return std::to_string(*target_); }
  std::string Type() const override { return "uint"; }
};

class StringArrayValue : public FlagValue, Holder<std::vector<std::string>> {
 public:
  StringArrayValue(std::vector<std::string>* t, const std::vector<std::string>& def) : Holder(t) { *target_ = def; }
  // The first occurrence replaces the default; later ones add to it.
  void Set(const std::string& s) override {
    // changed_ belongs to this value, so only the first Set drops the default: a default of {"a"}
    // with --x b --x c gives {"b", "c"}.
    if (!changed_) target_->clear();
    changed_ = true;
    target_->push_back(s);
  }
  // An empty list prints as "[]", the text DefaultIsZero treats as the zero default for this type.
  std::string String() const override { return "[" + WriteCsv(*target_) + "]"; }
  std::string Type() const override { return "stringArray"; }

 private:
  bool changed_ = false;
};

class StringToStringValue : public FlagValue, Holder<std::map<std::string, std::string>> {
 public:
  StringToStringValue(std::map<std::string, std::string>* t, const std::map<std::string, std::string>& def)
      : Holder(t) {
    *target_ = def;
  }
  // With exactly one '=', the whole text, minus leading and trailing double quotes, is a single
  // pair, so commas stay in the value: "a=1,b" sets a to "1,b". With two or more, the text is
  // split as a CSV record, so "a=1,b=2" gives two pairs. All pairs are checked before the target
  // changes, and a repeated key keeps its last value.
  void Set(const std::string& val) override {
    std::vector<std::string> pairs;
    auto n = std::count(val.begin(), val.end(), '=');
    if (n == 0) throw std::runtime_error(val + " must be formatted as key=value");
    if (n == 1) {
      size_t b = val.find_first_not_of('"');
      size_t e = val.find_last_not_of('"');
      pairs.push_back(b == std::string::npos ? "" : val.substr(b, e - b + 1));
    } else {
      pairs = ReadCsvRecord(val);
    }
    std::map<std::string, std::string> out;
    for (const auto& p : pairs) {
      auto eq = p.find('=');
      if (eq == std::string::npos) throw std::runtime_error(p + " must be formatted as key=value");
      out[p.substr(0, eq)] = p.substr(eq + 1);
    }
    // As with StringArrayValue, the first Set drops the default entries; later calls merge into
    // the map and overwrite equal keys.
    if (!changed_) target_->clear();
    changed_ = true;
    for (auto& [k, v] : out) (*target_)[k] = v;
  }
  std::string String() const override {
    std::vector<std::string> records;
    // std::map iterates in key order, so the text is sorted by key.
    for (const auto& [k, v] : *target_) records.push_back(k + "=" + v);
    return "[" + WriteCsv(records) + "]";
  }
  std::string Type() const override { return "stringToString"; }

 private:
  bool changed_ = false;
};

}  // namespace

std::string QuoteText(const std::string& s) { return platform::gofmt::Quote(s); }

Error Error::UnknownFlag(const std::string& name) { return Error("unknown flag: --" + name); }
Error Error::UnknownShorthand(char c, const std::string& shorthands) {
  return Error("unknown shorthand flag: " + QuoteChar(c) + " in -" + shorthands);
}
Error Error::NeedsArgument(const std::string& arg) { return Error("flag needs an argument: " + arg); }
Error Error::NeedsShortArgument(char c, const std::string& shorthands) {
  return Error("flag needs an argument: " + QuoteChar(c) + " in -" + shorthands);
}
Error Error::InvalidArgument(const std::string& value, const std::string& flag, const std::string& cause) {
  return Error("invalid argument " + QuoteText(value) + " for " + QuoteText(flag) + " flag: " + cause);
}
Error Error::BadSyntax(const std::string& arg) { return Error("bad flag syntax: " + arg); }
Error Error::UnknownCommand(const std::string& word, const std::string& path, const std::string& suggestions) {
  // The only factory passing lookup = true; suggestions is appended directly after the quoted
  // path.
  return Error("unknown command " + QuoteText(word) + " for " + QuoteText(path) + suggestions, true);
}
Error Error::RequiredFlags(const std::vector<std::string>& names) {
  std::string joined;
  // The separator closes and reopens the quotes, so {"a", "b"} gives: required flag(s) "a", "b"
  // not set.
  for (size_t i = 0; i < names.size(); i++) joined += (i ? "\", \"" : "") + names[i];
  return Error("required flag(s) \"" + joined + "\" not set");
}

// Compares the default text with the zero text of its type; other types fall back to a few common
// zero spellings.
bool Flag::DefaultIsZero() const {
  std::string type = value->Type();
  if (type == "bool") return defValue == "false";
  if (type == "string") return defValue.empty();
  if (type == "int" || type == "int32" || type == "uint") return defValue == "0";
  if (type == "stringArray") return defValue == "[]";
  return defValue == "false" || defValue == "<nil>" || defValue.empty() || defValue == "0";
}

Flag& FlagSet::Declare(std::unique_ptr<FlagValue> v, const std::string& name, const std::string& shorthand,
                       const std::string& usage) {
  auto f = std::make_shared<Flag>();
  f->name = name;
  f->shorthand = shorthand;
  f->usage = usage;
  // The text is read after the value's constructor stored the default, so it matches what String()
  // gives for an untouched flag.
  f->defValue = v->String();
  // A bool's noOptDefValue of "true" lets "--verbose" stand alone, and parsing then never takes
  // the next word as its value.
  if (v->Type() == "bool") f->noOptDefValue = "true";
  f->value = std::move(v);
  Add(f);
  return *f;
}

Flag& FlagSet::Bool(bool* t, const std::string& n, const std::string& s, bool def, const std::string& u) {
  return Declare(std::make_unique<BoolValue>(t, def), n, s, u);
}
Flag& FlagSet::String(std::string* t, const std::string& n, const std::string& s, const std::string& def,
                      const std::string& u) {
  return Declare(std::make_unique<StringValue>(t, def), n, s, u);
}
Flag& FlagSet::Int(int64_t* t, const std::string& n, const std::string& s, int64_t def, const std::string& u) {
  return Declare(std::make_unique<IntValue>(t, def), n, s, u);
}
Flag& FlagSet::Int32(int32_t* t, const std::string& n, const std::string& s, int32_t def, const std::string& u) {
  return Declare(std::make_unique<Int32Value>(t, def), n, s, u);
}
Flag& FlagSet::Uint(uint64_t* t, const std::string& n, const std::string& s, uint64_t def, const std::string& u) {
  return Declare(std::make_unique<UintValue>(t, def), n, s, u);
}
Flag& FlagSet::StringArray(std::vector<std::string>* t, const std::string& n, const std::string& s,
                           const std::vector<std::string>& def, const std::string& u) {
  return Declare(std::make_unique<StringArrayValue>(t, def), n, s, u);
}
Flag& FlagSet::StringToString(std::map<std::string, std::string>* t, const std::string& n, const std::string& s,
                              const std::map<std::string, std::string>& def, const std::string& u) {
  return Declare(std::make_unique<StringToStringValue>(t, def), n, s, u);
}

void FlagSet::Add(const std::shared_ptr<Flag>& f) {
  // A name that is already present keeps its first flag. A shorthand is indexed only when it is
  // one character and still free, so a later flag sharing it is reachable only by its long name.
  if (byName_.count(f->name)) return;
  flags_.push_back(f);
  byName_[f->name] = f;
  if (f->shorthand.size() == 1 && !byShorthand_.count(f->shorthand[0])) byShorthand_[f->shorthand[0]] = f;
}

Flag* FlagSet::Lookup(const std::string& name) const {
  auto it = byName_.find(name);
  return it == byName_.end() ? nullptr : it->second.get();
}

Flag* FlagSet::LookupShorthand(char c) const {
  auto it = byShorthand_.find(c);
  return it == byShorthand_.end() ? nullptr : it->second.get();
}

bool FlagSet::Changed(const std::string& name) const {
  Flag* f = Lookup(name);
  return f && f->changed;
}

bool FlagSet::MarkRequired(const std::string& name) {
  Flag* f = Lookup(name);
  if (f) f->required = true;
  return f != nullptr;
}

bool FlagSet::MarkHidden(const std::string& name) {
  Flag* f = Lookup(name);
  if (f) f->hidden = true;
  return f != nullptr;
}

bool FlagSet::GetBool(const std::string& name) const {
  Flag* f = Lookup(name);
  return f && f->IsBool() && f->value->String() == "true";
}

std::string FlagSet::GetString(const std::string& name) const {
  Flag* f = Lookup(name);
  return f ? f->value->String() : "";
}

// Any std::runtime_error from Set, including an Error, is rethrown as InvalidArgument naming the
// flag as "-o, --out" or "--out". changed is set only after Set succeeds.
void FlagSet::SetValue(Flag& f, const std::string& value) {
  try {
    f.value->Set(value);
  } catch (const std::runtime_error& e) {
    std::string name = f.shorthand.empty() ? "--" + f.name : "-" + f.shorthand + ", --" + f.name;
    throw Error::InvalidArgument(value, name, e.what());
  }
  f.changed = true;
}

using It = std::vector<std::string>::const_iterator;

It FlagSet::ParseLong(const std::string& s, It next, It end) {
  std::string name = s.substr(2);
  // Rejects "--=x" and words with three or more leading dashes; Parse has already handled "--"
  // alone.
  if (name.empty() || name[0] == '-' || name[0] == '=') throw Error::BadSyntax(s);
  auto eq = name.find('=');
  std::string key = name.substr(0, eq);
  Flag* f = Lookup(key);
  if (!f) throw Error::UnknownFlag(key);
  std::string value;
  // The value comes first from "=value", then from noOptDefValue, then from the next word, which
  // is consumed. For a bool, "--v false" sets true and leaves "false" as a positional word, while
  // "--v=false" sets false.
  if (eq != std::string::npos) {
    value = name.substr(eq + 1);
  } else if (!f->noOptDefValue.empty()) {
    value = f->noOptDefValue;
  } else if (next != end) {
    value = *next++;
  } else {
    throw Error::NeedsArgument(s);
  }
  SetValue(*f, value);
  return next;
}

It FlagSet::ParseShort(const std::string& s, It next, It end) {
  // Each step reads the value from the words after the group as they were before the
  // group, so that "-ab x" gives "x" to whichever of a and b asks first.
  const It after = next;
  // out moves past the following word only when a letter in the group takes that word.
  It out = next;
  std::string shorthands = s.substr(1);
  while (!shorthands.empty()) {
    char c = shorthands[0];
    std::string rest = shorthands.substr(1);
    Flag* f = LookupShorthand(c);
    if (!f) throw Error::UnknownShorthand(c, shorthands);
    std::string value;
    // For each letter: "x=value" takes everything after the '=', which needs at least one
    // character, so "-o=" gives a flag that needs a value the value "=". A switch consumes just
    // its letter. Any other letter takes the rest of the group, as "-ofile" gives o "file". A last
    // letter that needs a value takes the next word.
    if (shorthands.size() > 2 && shorthands[1] == '=') {
      value = shorthands.substr(2);
      rest.clear();
    } else if (!f->noOptDefValue.empty()) {
      value = f->noOptDefValue;
    } else if (shorthands.size() > 1) {
      value = shorthands.substr(1);
      rest.clear();
    } else if (after != end) {
      value = *after;
      out = after + 1;
    } else {
      throw Error::NeedsShortArgument(c, shorthands);
    }
    SetValue(*f, value);
    shorthands = rest;
  }
  return out;
}

void FlagSet::Parse(const std::vector<std::string>& args) {
  // Only the positional list is reset; flag values and changed marks from an earlier Parse remain.
  args_.clear();
  auto it = args.begin();
  while (it != args.end()) {
    const std::string& s = *it++;
    // Words shorter than two characters, such as "-" alone, and words not starting with '-' are
    // positional and keep their order among the flags.
    if (s.size() < 2 || s[0] != '-') {
      args_.push_back(s);
      continue;
    }
    if (s[1] == '-') {
      // A bare "--" ends flag parsing, and every remaining word is positional, even one starting
      // with '-'.
      if (s.size() == 2) {
        args_.insert(args_.end(), it, args.end());
        break;
      }
      it = ParseLong(s, it, args.end());
    } else {
      it = ParseShort(s, it, args.end());
    }
  }
}

std::vector<Flag*> FlagSet::Sorted() const {
  std::vector<Flag*> out;
  for (const auto& f : flags_) out.push_back(f.get());
  // Add keeps only the first flag of a name, so names are unique and the order is total.
  std::sort(out.begin(), out.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
  return out;
}

bool FlagSet::HasVisible() const {
  return std::any_of(flags_.begin(), flags_.end(), [](const auto& f) { return !f->hidden; });
}

std::string FlagSet::Usages() const {
  std::vector<std::pair<std::string, std::string>> lines;
  size_t maxlen = 0;
  for (const Flag* f : Sorted()) {
    if (f->hidden) continue;
    // A flag without a shorthand is indented six spaces to line up with "  -o, ", so all long
    // names start in the same column.
    std::string head = f->shorthand.empty() ? "      --" + f->name : "  -" + f->shorthand + ", --" + f->name;
    std::string type = f->value->Type();
    // Bool flags show no type word, since they need no value.
    if (type != "bool") head += " " + type;
    maxlen = std::max(maxlen, head.size());
    std::string usage = f->usage;
    if (!f->DefaultIsZero()) {
      // String defaults are quoted; other types print their default text as String() gave it.
      usage += type == "string" ? " (default " + QuoteText(f->defValue) + ")" : " (default " + f->defValue + ")";
    }
    lines.emplace_back(head, usage);
  }
  std::string out;
  // Each head is padded to the longest head plus three spaces: heads of 18 and 11 characters get 3
  // and 10 spaces, so every usage starts in one column.
  for (const auto& [head, usage] : lines) out += head + std::string(maxlen - head.size() + 3, ' ') + usage + "\n";
  return out;
}

}  // namespace platform::cli
