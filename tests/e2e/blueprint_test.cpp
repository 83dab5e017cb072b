// `qz blueprint` over the local repository in tests/fixtures/blueprints, answered
// from files, without a terminal.
#include <sys/stat.h>

#include <regex>

#include "tests/e2e/cli.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

std::string Repo() { return (fs::path(QZ_SOURCE_DIR) / "tests/fixtures/blueprints").string(); }

// Every file below the folder (folders too, with a trailing "/"), relative, sorted.
std::vector<std::string> Tree(const fs::path& root) {
  std::vector<std::string> out;
  // The iterator does not descend into linked folders; is_directory does follow links, so a link
  // to a folder is listed with a trailing "/".
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string rel = fs::relative(e.path(), root).string();
    out.push_back(e.is_directory() ? rel + "/" : rel);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Permission bits only; stat's result is not checked, so a missing file reads as 0 from the zeroed
// struct.
mode_t Mode(const fs::path& p) {
  struct stat st {};
  stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

// PrepareConfig runs once per fixture; Blueprint puts "blueprint -l <fixture repo>" ahead of the
// given flags.
struct BlueprintRun : Qz {
  BlueprintRun() { PrepareConfig(); }
  testkit::RunResult Blueprint(std::vector<std::string> args) const {
    std::vector<std::string> all = {"blueprint", "-l", Repo()};
    all.insert(all.end(), args.begin(), args.end());
    return Run(all);
  }
};

TEST(Blueprint, FullRunWritesProjectAndValueFiles) {
  BlueprintRun qz;
  qz.work.Write("cert.pem", "CERT\n");
  auto r = qz.Blueprint({"-b", "full", "-a", Repo() + "/full-answers.yaml", "-s", "-d"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.err);
  // The whole standard output is compared with a stored golden file; stderr must be empty.
  EXPECT_EQ(Golden("blueprint_full.txt", r.out), r.out);
  // cert.pem is the user's own input and stays; everything else was written by the run, including
  // the nuvemtra folder with its three files.
  EXPECT_EQ((std::vector<std::string>{"app.yaml", "assets/", "assets/logo.txt", "cert.pem", "docs/", "docs/guide.md",
                                      "nuvemtra/", "nuvemtra/.gitignore", "nuvemtra/secrets.qzvals",
                                      "nuvemtra/values.qzvals"}),
            Tree(qz.work.path()));
  // The numeric answer comes out as "8080.0", a missing template key renders as "<no value>", and
  // the password is written as a !value reference, never as its text.
  EXPECT_EQ(
      "app: WebShop\nservice: web-shop-large\nport: 8080.0\ncert: CERT\n\npassword: !value Password\n"
      "unknown: <no value>",
      testkit::ReadFile(qz.work / "app.yaml"));
  EXPECT_EQ("LOGO\n", testkit::ReadFile(qz.work / "assets/logo.txt"));
  EXPECT_EQ(
      "# This file includes all non-secret values, you can add variables here and then refer them with "
      "'!value' tag in YAML files\nAppName = WebShop\nPort = 8080.0\nSize = large\n",
      testkit::ReadFile(qz.work / "nuvemtra/values.qzvals"));
  EXPECT_EQ(
      "# This file includes all secret values, and will be excluded from GIT. You can add new values and/or "
      "edit them and then refer to them using '!value' YAML tag\nPassword = hunter2-secret\n",
      testkit::ReadFile(qz.work / "nuvemtra/secrets.qzvals"));
  // The .gitignore names only the secrets file; the secrets file is private (0600) while the
  // values file is 0644.
  EXPECT_EQ("secrets.qzvals", testkit::ReadFile(qz.work / "nuvemtra/.gitignore"));
  EXPECT_EQ(0600u, Mode(qz.work / "nuvemtra/secrets.qzvals"));
  EXPECT_EQ(0644u, Mode(qz.work / "nuvemtra/values.qzvals"));
}

TEST(Blueprint, VerboseRunNeverShowsTheSecret) {
  BlueprintRun qz;
  qz.work.Write("cert.pem", "CERT\n");
  // An existing secrets file is made private too.
  qz.work.Write("nuvemtra/secrets.qzvals", "old");
  chmod((qz.work / "nuvemtra/secrets.qzvals").c_str(), 0644);
  auto r = qz.Blueprint({"-b", "full", "-a", Repo() + "/full-answers.yaml", "-s", "-d", "-v"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ(std::string::npos, (r.out + r.err).find("hunter2")) << r.out;
  // The verbose dump still names the Password key, with its value masked.
  EXPECT_NE(std::string::npos, r.out.find("\"Password\":\"*****\""));
  EXPECT_EQ(0600u, Mode(qz.work / "nuvemtra/secrets.qzvals"));
}

// A secret of any length shows as "*****" wherever its value would be printed, and
// nothing else of the output changes with it: a short secret that is also a word of
// the program's own texts ("file") or another parameter's name ("Person") leaves
// those texts alone. Each run's output equals that of a run with a secret found
// nowhere else.
TEST(Blueprint, SecretsAreMaskedAsValuesOnly) {
  const std::string neutral = "neutral-secret-value";
  const std::string prefix = "Error while creating Blueprint: ";
  // Builds the info line printed for each answer-file value, in the exact form the checks below
  // search for.
  auto line = [](const std::string& value, const std::string& name) {
    return "[dataPrep] Using answer file value [" + value + "] for variable [" + name + "]\n";
  };
  struct Case {
    std::string name;
    std::string check;  // the answer that picks the failure
    bool verbose;
    std::string err;  // empty: the run succeeds
  };
  // The failing cases each quote the secret in a different place: inside an expression, in a
  // comparator message and in a validation message. Each must show "*****" there.
  const std::vector<Case> cases = {
      {"info lines", "none", false, ""},
      {"verbose dump", "none", true, ""},
      {"expression error", "expression", false,
       "error while processing !expr [Check == 'expression' ? Secret * 2 : 'plain'] for [Default] of [Derived]. "
       "Value '*****' cannot be used with the modifier '*', it is not a number"},
      {"expression error in a validation", "comparator", false,
       "validation error for answer value [*****] for variable [Secret]: Value '*****' cannot be used with the "
       "comparator '>', it is not a number"},
      {"validation error", "validation", false,
       "validation error for answer value [*****] for variable [Secret]: validation [Check == 'comparator' ? "
       "Secret > 1 : Check != 'validation'] failed with value [*****]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each call uses a fresh BlueprintRun, so the reference run and the secret runs cannot see
    // each other's files.
    auto run = [&](const std::string& secret) {
      BlueprintRun qz;
      qz.work.Write("answers.yaml", "Check: " + c.check + "\nPerson: Alice\nSecret: " + secret + "\n");
      std::vector<std::string> args = {"-b", "masking", "-a", "answers.yaml", "-s", "-d"};
      if (c.verbose) args.push_back("-v");
      auto r = qz.Blueprint(args);
      // The verbose byte counts of the written files follow the secret's length.
      static const std::regex wrote("\tWrote \\d+ bytes");
      r.out = std::regex_replace(r.out, wrote, "\tWrote N bytes");
      // Only successful runs reach the files, and there the real secret must be written in full.
      if (c.err.empty() && r.status == 0) {
        EXPECT_EQ("Alice " + secret + " plain", testkit::ReadFile(qz.work / "out.txt"));
        EXPECT_NE(std::string::npos, testkit::ReadFile(qz.work / "nuvemtra/secrets.qzvals").find("Secret = " + secret));
      }
      return r;
    };
    const auto reference = run(neutral);
    EXPECT_EQ(c.err.empty() ? 0 : 1, reference.status) << reference.err;
    // The reference secret appears nowhere, so anything that matches it later is a masking
    // failure.
    EXPECT_EQ(std::string::npos, (reference.out + reference.err).find(neutral)) << reference.out << reference.err;
    if (c.err.empty()) {
      EXPECT_EQ("", reference.err);
    } else {
      EXPECT_EQ(FatalText(prefix + c.err + "\n"), reference.err);
    }
    EXPECT_NE(std::string::npos, reference.out.find(line(c.check, "Check") + line("Alice", "Person"))) << reference.out;
    // In these two cases the Secret answer fails its validation, so its info line is not checked.
    if (c.check != "comparator" && c.check != "validation") {
      EXPECT_NE(std::string::npos, reference.out.find(line("*****", "Secret"))) << reference.out;
    }
    if (c.err.empty() && !c.verbose) {
      // A successful quiet run prints exactly the three answer lines, the four file lines and the
      // secrets hint, in this order.
      EXPECT_EQ(line("none", "Check") + line("Alice", "Person") + line("*****", "Secret") +
                    "[file] Blueprint output file 'nuvemtra/values.qzvals' generated successfully\n"
                    "[file] Blueprint output file 'nuvemtra/secrets.qzvals' generated successfully\n"
                    "[file] Blueprint output file 'nuvemtra/.gitignore' generated successfully\n"
                    "[file] Blueprint output file 'out.txt' generated successfully\n"
                    "Please refer to file 'nuvemtra/secrets.qzvals' for the default secrets\n",
                reference.out);
    }
    if (c.verbose) {
      for (const char* part : {"TemplateData:map[string]interface {}{", "SummaryData:map[string]interface {}{",
                               "Secrets:map[string]interface {}{\"Secret\":\"*****\"}"}) {
        const auto at = reference.out.find(part);
        ASSERT_NE(std::string::npos, at) << part << "\n" << reference.out;
        // The search stops at the first "}" after the part, which bounds it to that map, so each
        // of the three dumps must hold the masked secret itself.
        const auto end = reference.out.find('}', at + std::string_view(part).size());
        EXPECT_NE(std::string::npos, reference.out.substr(at, end - at).find("\"Secret\":\"*****\"")) << part;
      }
    }
    // "file" also occurs in every "[file] ..." line and "Person" is a parameter name. Output
    // identical to the reference shows that only values were replaced, not every occurrence of the
    // secret's text.
    for (const std::string secret : {"pw1", "file", "Person"}) {
      SCOPED_TRACE(secret);
      const auto r = run(secret);
      EXPECT_EQ(reference.status, r.status);
      EXPECT_EQ(reference.out, r.out);
      EXPECT_EQ(reference.err, r.err);
    }
  }
}

// A function handed a secret builds its failure from it; the run's error shows the
// secret masked, in expressions, in templates and in the check of the value files.
// Handed a plain answer, the same function fails with its text unchanged.
TEST(Blueprint, FunctionFailuresNeverShowTheSecret) {
  // The repository is built in a temporary folder: a FromSecret default picks a failing function
  // by Check, and each template file is written only for its own Check value.
  testkit::TempDir repo;
  repo.Write("functions/blueprint.yaml", R"(apiVersion: qz/v2
kind: Blueprint
metadata:
  name: functions
spec:
  parameters:
  - name: Check
    type: Input
    prompt: Which check fails?
  - name: Person
    type: Input
    prompt: Who?
  - name: Secret
    type: SecretInput
    prompt: Secret?
    replaceAsIs: true
  - name: FromSecret
    type: Input
    prompt: From the secret?
    default: !expr "Check == 'yamlPath' ? yamlPath('a: 1', Secret) : Check == 'k8sConfig' ? k8sConfig(Secret) : Check == 'os' ? os(Secret) : 'plain'"
  - name: FromPerson
    type: Input
    prompt: From the person?
    default: !expr "Check == 'plain yamlPath' ? yamlPath('a: 1', Person) : 'plain'"
  files:
  - path: url.txt.tmpl
    writeIf: !expr "Check == 'urlParse'"
  - path: fail.txt.tmpl
    writeIf: !expr "Check == 'fail'"
  - path: derived.txt.tmpl
    writeIf: !expr "Check == 'derived'"
  - path: plain.txt.tmpl
    writeIf: !expr "Check == 'plain urlParse'"
)");
  repo.Write("functions/url.txt.tmpl", "{{ urlParse .Secret }}");
  repo.Write("functions/fail.txt.tmpl", "{{ fail .Secret }}");
  repo.Write("functions/derived.txt.tmpl", "{{ fail (print .Secret \"x\") }}");
  repo.Write("functions/plain.txt.tmpl", "{{ urlParse .Person }}");
  const std::string expr =
      "error while processing !expr [Check == 'yamlPath' ? yamlPath('a: 1', Secret) : Check == "
      "'k8sConfig' ? k8sConfig(Secret) : Check == 'os' ? os(Secret) : 'plain'] for [Default] of "
      "[FromSecret]. ";
  // piece is the part of a secret answer a message would quote, such as "%zz" from "p%zz(ab";
  // empty marks a plain case, where the answer goes to Person instead.
  const struct {
    std::string check, answer;
    std::string piece;  // a part of a secret answer that a failure would quote
    std::string err;
  } cases[] = {
      {"yamlPath", "pw1", "pw1",
       expr + "key '*****' not found while evaluating expression function 'yamlPath' for path '*****'"},
      {"k8sConfig", "pw1", "pw1", expr + "attribute '*****' is not valid for expression function 'k8sConfig'"},
      {"os", "pw1", "pw1", expr + "attribute '*****' is not valid for expression function 'os'"},
      {"value file", "pw1${Secret}", "pw1", "circular reference in:\nSecret=*****\n"},
      {"urlParse", "p%zz(ab", "%zz",
       "template: url.txt.tmpl:1:3: executing \"url.txt.tmpl\" at <urlParse .Secret>: error calling urlParse: unable "
       "to parse url: parse \"*****\": invalid URL escape \"*****\""},
      {"fail", "pw1", "pw1",
       "template: fail.txt.tmpl:1:3: executing \"fail.txt.tmpl\" at <fail .Secret>: error calling fail: *****"},
      {"derived", "pw1", "pw1",
       "template: derived.txt.tmpl:1:3: executing \"derived.txt.tmpl\" at <fail (print .Secret ...>: error calling "
       "fail: *****"},
      // The same failures of plain answers show them.
      {"plain yamlPath", "pw1", "",
       "error while processing !expr [Check == 'plain yamlPath' ? yamlPath('a: 1', Person) : 'plain'] for [Default] "
       "of [FromPerson]. key 'pw1' not found while evaluating expression function 'yamlPath' for path 'pw1'"},
      {"plain urlParse", "p%zz(ab", "",
       "template: plain.txt.tmpl:1:3: executing \"plain.txt.tmpl\" at <urlParse .Person>: error calling urlParse: "
       "unable to parse url: parse \"p%zz(ab\": invalid URL escape \"%zz\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.check);
    BlueprintRun qz;
    // Plain cases give Secret a neutral value and put the answer in Person, whose failure text
    // must show it unchanged.
    const bool plain = c.piece.empty();
    // YAML single quotes keep the answer as it is.
    qz.work.Write("answers.yaml", "Check: " + c.check + "\nPerson: '" + (plain ? c.answer : "Alice") + "'\nSecret: '" +
                                      (plain ? "neutral-secret-value" : c.answer) + "'\n");
    auto r = qz.Run({"blueprint", "-l", repo.path().string(), "-b", "functions", "-a", "answers.yaml", "-s", "-d"});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(FatalText("Error while creating Blueprint: " + c.err + "\n"), r.err);
    // Neither the full secret nor the quoted piece may appear anywhere; for plain cases only the
    // neutral secret is hidden, since the plain answer is expected in the error.
    for (const std::string& hidden : {plain ? std::string("neutral-secret-value") : c.answer, c.piece}) {
      if (!hidden.empty()) {
        EXPECT_EQ(std::string::npos, (r.out + r.err).find(hidden)) << hidden << "\n" << r.out;
      }
    }
  }
}

TEST(Blueprint, FailuresEndTheRunAndLeaveNothingBehind) {
  struct Case {
    std::vector<std::string> args;
    // An empty answers string means no answers.yaml is written, which also changes what must be
    // left behind.
    std::string answers;  // written as answers.yaml when not empty
    std::string err;
    std::string out;
  };
  // The cases cover a missing answer, questions without a terminal, a bad schema field, a failed
  // v1 validation, an unknown parameter, an include cycle, a malformed reference and a path
  // leaving the folder. The last one fails only after four files were reported written.
  std::vector<Case> cases = {
      {{"-b", "full", "-a", "answers.yaml", "-s"},
       "AppName: x\n",
       "variable with name [Size] could not be found in answers file",
       "[dataPrep] Using answer file value [x] for variable [AppName]\n"},
      {{"-b", "suppress", "-a", "answers.yaml"},
       "x: y\n",
       "cannot ask \"Confirm to generate blueprint files?\": standard input is not a terminal",
       ""},
      {{"-a", "answers.yaml", "-s"},
       "x: y\n",
       "cannot ask \"Choose a blueprint:\": standard input is not a terminal",
       ""},
      {{"-b", "broken"},
       "",
       "yaml: unmarshal errors:\n  line 10: field colour not found in type blueprint.ParameterV2",
       ""},
      {{"-b", "v1", "-a", "answers.yaml", "-s"},
       "port: abc\n",
       "validation error for answer value [abc] for variable [port]: validation [regex('^\\\\d+$', port)] failed "
       "with value [abc]",
       "This blueprint uses a deprecated blueprint.yaml schema for apiVersion qz/v1\n"},
      {{"-b", "v1", "-a", "answers.yaml", "-s", "-d"},
       "port: 8080\n",
       "error while processing !expr [missing + 1] for [Default] of [broken]. No parameter 'missing' found.",
       "This blueprint uses a deprecated blueprint.yaml schema for apiVersion qz/v1\n"
       "[dataPrep] Using answer file value [8080] for variable [port]\n"},
      {{"-b", "cycle-a", "-s"}, "", "blueprint include cycle: cycle-a -> cycle-b -> cycle-a", ""},
      {{"-b", "badref", "-a", "answers.yaml", "-s"}, "x: y\n", "malformed expression", ""},
      {{"-b", "escape", "-a", "answers.yaml", "-s"},
       "x: y\n",
       "file [inside.txt] would be written outside the working folder: ../x",
       "[file] Blueprint output file 'nuvemtra/values.qzvals' generated successfully\n"
       "[file] Blueprint output file 'nuvemtra/secrets.qzvals' generated successfully\n"
       "[file] Blueprint output file 'nuvemtra/.gitignore' generated successfully\n"
       "[file] Blueprint output file 'inside.txt' generated successfully\n"},
  };
  // Templates that build values deeper than anything can print end with an error,
  // and the file written before them goes.
  for (const auto& [kind, at] : std::vector<std::pair<std::string, std::string>>{
           {"dict", "1:67: executing \"deep.txt.tmpl\" at <dict \"a\" $d>: error calling dict: "},
           {"list", "2:67: executing \"deep.txt.tmpl\" at <list $l>: error calling list: "},
           {"set", "3:146: executing \"deep.txt.tmpl\" at <{{$root}}>: "}}) {
    // Each kind fails after first.txt and the value files were written; the expected error names
    // the template position for that kind and the 1000-level limit.
    cases.push_back({{"-b", "deep", "-a", "answers.yaml", "-s"},
                     "Kind: " + kind + "\n",
                     "template: deep.txt.tmpl:" + at + "value nests deeper than 1000 levels",
                     "[dataPrep] Using answer file value [" + kind +
                         "] for variable [Kind]\n"
                         "[file] Blueprint output file 'nuvemtra/values.qzvals' generated successfully\n"
                         "[file] Blueprint output file 'nuvemtra/secrets.qzvals' generated successfully\n"
                         "[file] Blueprint output file 'nuvemtra/.gitignore' generated successfully\n"
                         "[file] Blueprint output file 'first.txt' generated successfully\n"});
  }
  for (const auto& c : cases) {
    BlueprintRun qz;
    // The escape target lies beside the private working folder; a leftover of
    // another program there says nothing about this run.
    const bool outsideBefore = fs::exists(qz.work.path().parent_path() / "x");
    if (!c.answers.empty()) qz.work.Write("answers.yaml", c.answers);
    auto r = qz.Blueprint(c.args);
    EXPECT_EQ(1, r.status) << c.err;
    EXPECT_EQ(FatalText("Error while creating Blueprint: " + c.err + "\n"), r.err);
    EXPECT_EQ(c.out, r.out) << c.err;
    // Only answers.yaml may remain, if it was written: every file the run reported, nuvemtra
    // included, must be gone.
    std::vector<std::string> left =
        c.answers.empty() ? std::vector<std::string>{} : std::vector<std::string>{"answers.yaml"};
    EXPECT_EQ(left, Tree(qz.work.path())) << c.err;
    if (!outsideBefore) {
      EXPECT_FALSE(fs::exists(qz.work.path().parent_path() / "x"));
    }
  }
}

TEST(Blueprint, LinksInTheWorkingFolderAreNeverWrittenThrough) {
  struct Case {
    std::string link;    // made a link to the outside folder (or to a file in it)
    std::string target;  // what the refusal names
    std::string out;
  };
  const std::string values =
      "[file] Blueprint output file 'nuvemtra/values.qzvals' generated successfully\n"
      "[file] Blueprint output file 'nuvemtra/secrets.qzvals' generated successfully\n"
      "[file] Blueprint output file 'nuvemtra/.gitignore' generated successfully\n";
  // A linked "notes" folder is refused only after the value files were written; a linked
  // "nuvemtra" is refused before any file, so nothing is reported; a linked file inside a real
  // "notes" folder fails like the first case.
  std::vector<Case> cases = {
      {"notes", "notes/planted.txt", values},
      {"nuvemtra", "nuvemtra/values.qzvals", ""},
      {"notes/planted.txt", "notes/planted.txt", values},
  };
  for (const auto& c : cases) {
    BlueprintRun qz;
    testkit::TempDir outside;
    outside.Write("planted.txt", "theirs\n");
    qz.work.Write("answers.yaml", "x: y\n");
    // Link names ending in ".txt" are links to the planted file, which needs a real notes folder
    // to sit in.
    const bool toFile = c.link.ends_with(".txt");
    if (toFile) fs::create_directory(qz.work / "notes");
    fs::create_symlink(toFile ? outside / "planted.txt" : outside.path(), qz.work / c.link);
    auto r = qz.Blueprint({"-b", "links", "-a", "answers.yaml", "-s"});
    EXPECT_EQ(1, r.status) << c.link;
    EXPECT_EQ(FatalText("Error while creating Blueprint: file [" + c.target +
                        "] would be written outside the working folder: " + c.target + "\n"),
              r.err);
    EXPECT_EQ(c.out, r.out) << c.link;
    // The outside folder still holds only the planted file, with its content unchanged.
    EXPECT_EQ((std::vector<std::string>{"planted.txt"}), Tree(outside.path())) << c.link;
    EXPECT_EQ("theirs\n", testkit::ReadFile(outside / "planted.txt")) << c.link;
    std::vector<std::string> left;
    // Paths are made relative without resolving links, and links are marked " ->". The iterator
    // does not enter a linked folder, so the outside files are never listed here.
    for (const auto& e : fs::recursive_directory_iterator(qz.work.path())) {
      left.push_back(e.path().lexically_relative(qz.work.path()).string() + (e.is_symlink() ? " ->" : ""));
    }
    std::sort(left.begin(), left.end());
    std::vector<std::string> want = {"answers.yaml", c.link + " ->"};
    // Inserting "notes" at index 1 keeps the list sorted: "answers.yaml", "notes",
    // "notes/planted.txt ->".
    if (toFile) want.insert(want.begin() + 1, "notes");
    EXPECT_EQ(want, left) << c.link;
  }
}

TEST(Blueprint, AnswersReachTheTerminalPrintable) {
  BlueprintRun qz;
  // In the YAML double-quoted string, \e and \a become the escape and bell control characters
  // around terminal sequences.
  qz.work.Write("answers.yaml", "AppName: \"\\e]0;owned\\a\\e[2J\"\n");
  auto r = qz.Blueprint({"-b", "full", "-a", "answers.yaml", "-s"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("[dataPrep] Using answer file value [\\u001b]0;owned\\u0007\\u001b[2J] for variable [AppName]\n", r.out);
  EXPECT_EQ(FatalText("Error while creating Blueprint: variable with name [Size] could not be found in answers file\n"),
            r.err);
}

TEST(Blueprint, NamesReachTheTerminalPrintable) {
  BlueprintRun qz;
  // A raw 8-bit CSI and a right-to-left override, in the blueprint name and in the
  // repository folder's.
  auto r = qz.Blueprint({"-b",
                         "na\x9b"
                         "2J\xe2\x80\xaeme"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(
      FatalText("Error while creating Blueprint: blueprint [na\\x9b2J\\u202eme] not found in repository cmd-arg\n"),
      r.err);
  // The same escaping applies to the repository path, in an earlier message of its own.
  r = qz.Run({"blueprint", "-l",
              "re\x9b"
              "2Jpo\xe2\x80\xae",
              "-b", "full"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(
      FatalText(
          "Error creating local blueprint context: error: provided local repository directory [re\\x9b2Jpo\\u202e] "
          "is not valid\n"),
      r.err);
}

// The overwrite blueprint writes over existing.txt and then fails to parse bad.txt.tmpl; the
// user's file must return with its content and its 0640 mode, and nothing else may remain.
TEST(Blueprint, FailureAfterAnOverwriteRestoresTheFile) {
  BlueprintRun qz;
  qz.work.Write("existing.txt", "mine\n");
  chmod((qz.work / "existing.txt").c_str(), 0640);
  qz.work.Write("answers.yaml", "x: y\n");
  auto r = qz.Blueprint({"-b", "overwrite", "-a", "answers.yaml", "-s"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(FatalText("Error while creating Blueprint: template: bad.txt.tmpl:1: unexpected \"}\" in operand\n"),
            r.err);
  EXPECT_EQ((std::vector<std::string>{"answers.yaml", "existing.txt"}), Tree(qz.work.path()));
  EXPECT_EQ("mine\n", testkit::ReadFile(qz.work / "existing.txt"));
  EXPECT_EQ(0640u, Mode(qz.work / "existing.txt"));
}

TEST(Blueprint, CompositionConditionsAndDefaultOverrides) {
  BlueprintRun qz;
  qz.work.Write("answers.yaml", "Extras: true\n");
  // -v is needed for the parse-order and skipped-dependsOn lines checked below.
  auto r = qz.Blueprint({"-b", "compose", "-a", "answers.yaml", "-s", "-d", "-v"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ(
      "# This file includes all non-secret values, you can add variables here and then refer them with "
      "'!value' tag in YAML files\nAfterValue = x\nBeforeValue = from-override\nLater = not-asked\n"
      "Main = from-file\nNestedValue = from-override-nested\n",
      testkit::ReadFile(qz.work / "nuvemtra/values.qzvals"));
  auto at = [&](const std::string& text) { return r.out.find(text); };
  // The "before" include is parsed ahead of the nested one.
  EXPECT_LT(at("[cmd] Parsing Blueprint from inc/before"), at("[cmd] Parsing Blueprint from inc/nested"));
  // Later's dependsOn refers to AfterValue, which does not exist yet at that point; the run logs
  // the skip and goes on instead of failing.
  EXPECT_NE(std::string::npos,
            at("[expression] Skipping unresolved dependsOn expression for variable [Later]. error while processing "
               "!expr [AfterValue == 'x'] for [DependsOn] of [Later]. No parameter 'AfterValue' found.\n"));

  BlueprintRun skipped;
  skipped.work.Write("answers.yaml", "Extras: false\n");
  // With Extras false the part that defines AfterValue is left out, so the values file has no
  // AfterValue line.
  r = skipped.Blueprint({"-b", "compose", "-a", "answers.yaml", "-s", "-d"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ(std::string::npos, testkit::ReadFile(skipped.work / "nuvemtra/values.qzvals").find("AfterValue"));
}

// A "[" in a typed text or a default is part of the text; only a choice's option
// text has a label part. A text is checked trimmed and kept as given.
TEST(Blueprint, BracketsInTextAnswersAreKept) {
  struct Case {
    std::string answers;
    std::string out;  // out.txt; empty: the run fails with err
    std::string err;
  };
  // Trailing spaces in a quoted answer are kept in out.txt; an answer for Kept must equal the full
  // default "c[d]"; and an option given with its label "[chosen]" is refused, since the options
  // are only "x" and "z".
  const std::vector<Case> cases = {
      {"Text: a[b]\nPick: x\n", "a[b]|c[d]|x", ""},
      {"Text: \"a[b]  \"\nPick: x\n", "a[b]  |c[d]|x", ""},
      {"Text: a[b]\nKept: c\nPick: x\n", "",
       "validation error for answer value [c] for variable [Kept]: validation [Kept == 'c[d]'] failed with value [c]"},
      {"Text: a[b]\nPick: x [chosen]\n", "",
       "answer [x [chosen]] is not one of the available options [x z] for variable [Pick]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answers);
    BlueprintRun qz;
    qz.work.Write("answers.yaml", c.answers);
    auto r = qz.Blueprint({"-b", "brackets", "-a", "answers.yaml", "-s", "-d"});
    if (c.out.empty()) {
      EXPECT_EQ(1, r.status);
      EXPECT_EQ(FatalText("Error while creating Blueprint: " + c.err + "\n"), r.err);
      // A failed case never leaves out.txt behind.
      EXPECT_FALSE(fs::exists(qz.work / "out.txt"));
    } else {
      ASSERT_EQ(0, r.status) << r.err;
      EXPECT_EQ(c.out, testkit::ReadFile(qz.work / "out.txt"));
    }
  }
}

TEST(Blueprint, SuppressedOutputFolderWithoutValues) {
  BlueprintRun qz;
  qz.work.Write("answers.yaml", "x: y\n");
  // This blueprint writes no nuvemtra folder, so out.txt beside the answers is the whole result.
  auto r = qz.Blueprint({"-b", "suppress", "-a", "answers.yaml", "-s"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ((std::vector<std::string>{"answers.yaml", "out.txt"}), Tree(qz.work.path()));
  EXPECT_EQ("name=plain", testkit::ReadFile(qz.work / "out.txt"));
}

}  // namespace
}  // namespace e2e
