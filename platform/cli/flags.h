#pragma once
// Command-line flags: long names with optional one-letter shorthands, typed values,
// "changed" state, required and hidden marks, and the parser of an argument list.
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform::cli {

// A failure of the command line itself; `what()` is the exact text shown after "Error: ".
class Error : public std::runtime_error {
 public:
  // A lookup error is followed by "Run '<path> --help' for usage." instead of the usage.
  Error(const std::string& msg, bool lookup = false) : std::runtime_error(msg), lookup_(lookup) {}
  bool lookup() const { return lookup_; }

  static Error UnknownFlag(const std::string& name);
  static Error UnknownShorthand(char c, const std::string& shorthands);
  static Error NeedsArgument(const std::string& arg);
  static Error NeedsShortArgument(char c, const std::string& shorthands);
  static Error InvalidArgument(const std::string& value, const std::string& flag, const std::string& cause);
  static Error BadSyntax(const std::string& arg);
  static Error UnknownCommand(const std::string& word, const std::string& path, const std::string& suggestions);
  static Error RequiredFlags(const std::vector<std::string>& names);

 private:
  bool lookup_;
};

// The typed value behind a flag. Set fails with the cause text of an invalid argument.
class FlagValue {
 public:
  virtual ~FlagValue() = default;
  virtual void Set(const std::string& text) = 0;  // throws std::runtime_error(cause)
  virtual std::string String() const = 0;
  virtual std::string Type() const = 0;  // "bool", "string", "int", "int32", "uint", ...
};

struct Flag {
  std::string name;
  std::string shorthand;  // empty or one character
  std::string usage;
  std::string defValue;       // the default in text form, as String() gave it at declaration
  std::string noOptDefValue;  // value taken when the flag is given without one ("true" for switches)
  std::unique_ptr<FlagValue> value;
  bool changed = false;
  bool hidden = false;
  bool required = false;

  bool IsBool() const { return value->Type() == "bool"; }
  // Whether the default is the kind's empty value (no "(default ...)" in the usage).
  bool DefaultIsZero() const;
};

// An ordered set of flags. Flags are shared between the sets of a command tree
// (a persistent flag of the root is part of every command's effective set).
class FlagSet {
 public:
  // Declarations; when `target` is null the value is kept inside the flag.
  Flag& Bool(bool* target, const std::string& name, const std::string& shorthand, bool def, const std::string& usage);
  Flag& String(std::string* target, const std::string& name, const std::string& shorthand, const std::string& def,
               const std::string& usage);
  Flag& Int(int64_t* target, const std::string& name, const std::string& shorthand, int64_t def,
            const std::string& usage);
  Flag& Int32(int32_t* target, const std::string& name, const std::string& shorthand, int32_t def,
              const std::string& usage);
  Flag& Uint(uint64_t* target, const std::string& name, const std::string& shorthand, uint64_t def,
             const std::string& usage);
  Flag& StringArray(std::vector<std::string>* target, const std::string& name, const std::string& shorthand,
                    const std::vector<std::string>& def, const std::string& usage);
  Flag& StringToString(std::map<std::string, std::string>* target, const std::string& name,
                       const std::string& shorthand, const std::map<std::string, std::string>& def,
                       const std::string& usage);

  void Add(const std::shared_ptr<Flag>& flag);  // keeps the first flag of a name
  Flag* Lookup(const std::string& name) const;
  Flag* LookupShorthand(char c) const;
  bool Changed(const std::string& name) const;
  // Marks; false when no flag has that name.
  bool MarkRequired(const std::string& name);
  bool MarkHidden(const std::string& name);

  bool GetBool(const std::string& name) const;
  std::string GetString(const std::string& name) const;

  // Parses `args`; flags take their values, the other words (and all after "--") are
  // collected in Args(). Throws Error.
  void Parse(const std::vector<std::string>& args);
  const std::vector<std::string>& Args() const { return args_; }

  // Flags sorted by name.
  std::vector<Flag*> Sorted() const;
  const std::vector<std::shared_ptr<Flag>>& InOrder() const { return flags_; }
  bool HasVisible() const;
  // The flag lines of a usage text, each ending with a line end.
  std::string Usages() const;

 private:
  Flag& Declare(std::unique_ptr<FlagValue> v, const std::string& name, const std::string& shorthand,
                const std::string& usage);
  std::vector<std::string>::const_iterator ParseLong(const std::string& s,
                                                     std::vector<std::string>::const_iterator next,
                                                     std::vector<std::string>::const_iterator end);
  std::vector<std::string>::const_iterator ParseShort(const std::string& s,
                                                      std::vector<std::string>::const_iterator next,
                                                      std::vector<std::string>::const_iterator end);
  void SetValue(Flag& f, const std::string& value);

  std::vector<std::shared_ptr<Flag>> flags_;
  std::map<std::string, std::shared_ptr<Flag>> byName_;
  std::map<char, std::shared_ptr<Flag>> byShorthand_;
  std::vector<std::string> args_;
};

// Text in double quotes with the escapes of the Go language.
std::string QuoteText(const std::string& s);

}  // namespace platform::cli
