// Attribute values, conditions, questions and answer checks of parameters.
#include "blueprint-library/pkg/blueprint/blueprint_doc.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "blueprint-library/pkg/util/status.h"
#include "tests/kit/helpers.h"
#include "tests/kit/run.h"

namespace bl::blueprint {
namespace {

using testkit::ErrorOf;
namespace prompt = platform::prompt;

// An untagged attribute as the parser leaves it: only Value is set. Bool stays false, so a plain
// "true" still needs Bool set by hand wherever its truth is read.
VarField Plain(std::string value) {
  VarField f;
  f.Value = std::move(value);
  return f;
}
// A plain field tagged "!expr", the one tag that GetProcessedExpressionValue evaluates and
// GetValidateExpr accepts.
VarField Expr(std::string value) {
  VarField f = Plain(std::move(value));
  f.Tag = "!expr";
  return f;
}
// An option written as a label/value pair; GetOptions shows it as "value [label]" when labels are
// wanted.
VarField Labelled(std::string value, std::string label) {
  VarField f = Plain(std::move(value));
  f.Label = std::move(label);
  return f;
}

// A parameter with only Name and Type set. Every other attribute is unset, so the code under test
// uses its own fallbacks, such as the question "What is the value of <name>?".
Variable Param(std::string name, std::string type) {
  Variable v;
  v.Name = Plain(std::move(name));
  v.Type = Plain(std::move(type));
  return v;
}

// Replaces the question seams for one test and puts them back.
struct Answers {
  // Each member copies the current global question seam when the test starts, and the destructor
  // writes all four back. A test must therefore create an Answers before it replaces
  // prompt::AskInput and the others. Later tests then get the real prompts again, even when an
  // expectation in this one fails.
  std::function<std::string(const prompt::Input&, const std::vector<prompt::AskOpt>&)> input = prompt::AskInput;
  std::function<std::string(const prompt::Select&, const std::vector<prompt::AskOpt>&)> select = prompt::AskOne;
  std::function<std::string(const prompt::Password&, const std::vector<prompt::AskOpt>&)> password =
      prompt::AskPassword;
  std::function<bool(const prompt::Confirm&, const std::vector<prompt::AskOpt>&)> confirm = prompt::AskConfirm;
  ~Answers() {
    prompt::AskInput = input;
    prompt::AskOne = select;
    prompt::AskPassword = password;
    prompt::AskConfirm = confirm;
  }
};

// The answer that the validators of a question accept first, as a person would
// retry; the refusals are collected.
template <class Q>
std::string FirstAccepted(const std::vector<std::string>& tries, const std::vector<prompt::AskOpt>& opts,
                          std::vector<std::string>& refusals) {
  // Collect folds the options into one set, whose Validators are the checks that GetUserInput
  // attached to the question.
  auto collected = prompt::Collect(opts);
  for (const auto& answer : tries) {
    try {
      // Every validator runs on the try in order. The first one that throws ends that try, its
      // message is kept, and the next try starts over.
      for (const auto& v : collected.Validators) v(answer);
      return answer;
    } catch (const std::exception& e) {
      refusals.push_back(e.what());
    }
  }
  // When no try passes, the question fails as if the person had stopped, instead of looping.
  throw prompt::PromptError("interrupt");
}

TEST(ParameterAttributes, ExpressionResultsAsText) {
  struct Case {
    std::string expression;
    std::string value;
    bool truth;
  };
  // Numbers print short, with ".0" added when the text has no point. For example, 1 + 2 gives
  // "3.0", and 1000 * 1000 gives "1e+06", which has no point and so becomes "1e+06.0". A boolean
  // result sets Bool and the text "true". A list leaves the field as written.
  std::vector<Case> cases = {
      {"1 + 2", "3.0", false},     {"strlen('abc') > 2", "true", true}, {"'x' + 'y'", "xy", false},
      {"false ? 1", "", false},    {"1000 * 1000", "1e+06.0", false},   {"2.5", "2.5", false},
      {"(1, 2)", "(1, 2)", false},  // a list keeps the expression text
  };
  for (const auto& c : cases) {
    VarField got = GetProcessedExpressionValue(Expr(c.expression), {}, {});
    EXPECT_EQ(c.value, got.Value) << c.expression;
    EXPECT_EQ(c.truth, got.Bool) << c.expression;
    EXPECT_EQ("!expr", got.Tag);
  }
  // "!fn" fields are resolved only by GetDefaultVal and GetValueFieldVal, never here.
  VarField fn = Plain("k8s.config()");
  fn.Tag = "!fn";
  EXPECT_EQ(fn, GetProcessedExpressionValue(fn, {}, {})) << "other tags pass unchanged";
}

TEST(ParameterAttributes, RecordEvaluationStopsAtTheFirstFailureNamingTheField) {
  Variable v = Param("port", "Input");
  v.Default = Expr("missing + 1");
  EXPECT_EQ("error while processing !expr [missing + 1] for [Default] of [port]. No parameter 'missing' found.",
            ErrorOf([&] { v.ProcessExpression({}, {}); }));

  // The attributes are evaluated one at a time. Type and Value come before Prompt, whose
  // expression does not parse, so they already hold results. Default comes after it and keeps its
  // expression text.
  Variable w = Param("x", "Input");
  w.Type = Expr("'Edi' + 'tor'");
  w.Value = Expr("1 + 1");
  w.Prompt = Expr("nope(");
  w.Default = Expr("2 + 2");
  EXPECT_NE("<no error>", ErrorOf([&] { w.ProcessExpression({}, {}); }));
  EXPECT_EQ("Editor", w.Type.Value);
  EXPECT_EQ("2.0", w.Value.Value);
  EXPECT_EQ("2 + 2", w.Default.Value) << "fields after the failing one stay as they were";

  Variable secret = Param("pw", "SecretInput");
  secret.Default = Expr("'hunter' + '2'");
  // VerboseMode is global and must be switched off again, or later tests print verbose lines too.
  // A secret type masks the result as "*****" in the printed line.
  util::VerboseMode = true;
  testing::internal::CaptureStdout();
  secret.ProcessExpression({}, {});
  std::string out = testing::internal::GetCapturedStdout();
  util::VerboseMode = false;
  EXPECT_NE(std::string::npos, out.find("[expression] Processed value of expression ['hunter' + '2'] is: *****\n"));
  EXPECT_EQ(std::string::npos, out.find("hunter2"));
}

TEST(ParameterAttributes, OptionsDefaultsValidationAndHelp) {
  Variable v = Param("size", "Select");
  v.Options = {Plain("a"), Labelled("b", "Big")};
  std::vector<std::string> labelled = v.GetOptions({}, true, {});
  EXPECT_EQ((std::vector<std::string>{"a", "b [Big]"}), labelled);
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), v.GetOptions({}, false, {}));
  // The default is mapped to its labelled text. An empty default picks the first option. A default
  // not among the options passes unchanged, and the Select question itself rejects it later.
  EXPECT_EQ("b [Big]", getDefaultTextWithLabel("b", v.Options, labelled));
  EXPECT_EQ("a", getDefaultTextWithLabel("", v.Options, labelled));
  EXPECT_EQ("z", getDefaultTextWithLabel("z", v.Options, labelled));

  Variable listed = Param("n", "Select");
  // A list result becomes one option per element, in place, before "c".
  listed.Options = {Expr("(1, 2)"), Plain("c")};
  EXPECT_EQ((std::vector<std::string>{"1", "2", "c"}), listed.GetOptions({}, true, {}));
  // 'x' gives text, not a list. GetOptions prints the error instead of throwing and returns only
  // the options gathered before it, so "d" after it is lost as well.
  listed.Options = {Plain("c"), Expr("'x'"), Plain("d")};
  testing::internal::CaptureStdout();
  EXPECT_EQ((std::vector<std::string>{"c"}), listed.GetOptions({}, true, {}));
  EXPECT_EQ(
      "Error while processing !expr ['x']. Please update the value for [n] manually. Return type should be a "
      "string array.\n",
      testing::internal::GetCapturedStdout());

  Variable plainValidate = Param("a", "Input");
  plainValidate.Validate = Plain("x > 1");
  // A validate attribute without the "!expr" tag is refused. A wholly unset one means no
  // validation and gives "".
  EXPECT_EQ("only '!expr' tag is supported for validate attribute", ErrorOf([&] { plainValidate.GetValidateExpr(); }));
  plainValidate.Validate = VarField{};
  EXPECT_EQ("", plainValidate.GetValidateExpr());

  Variable help = Param("h", "Input");
  help.Prompt = Plain("Same?");
  help.Description = Plain("Same?");
  // The description is help only when it differs from the prompt.
  EXPECT_EQ("", help.GetHelpText());
  help.Description = Plain("More words");
  EXPECT_EQ("More words", help.GetHelpText());
}

TEST(ParameterAttributes, FunctionReferenceFailuresAreReportedNotThrown) {
  // The function seam is swapped for a fake whose every result is "yes", and it is put back at the
  // end of the test.
  auto saved = CallK8SFuncByName;
  struct Result : models::FnResult {
    std::vector<std::string> GetResult(const std::string&, const std::string&, int64_t) override { return {"yes"}; }
  };
  CallK8SFuncByName = [](const std::string&, const std::vector<std::string>&) -> std::unique_ptr<models::FnResult> {
    return std::make_unique<Result>();
  };
  Variable confirm = Param("ok", "Confirm");
  confirm.Default = Plain("k8s.config().IsAvailable");
  confirm.Default.Tag = "!fn";
  testing::internal::CaptureStdout();
  // "yes" is no boolean word, so a Confirm "!fn" default prints the error and falls back to false
  // instead of throwing.
  yaml::Value got = confirm.GetDefaultVal();
  EXPECT_EQ(
      "Error while processing default value !fn [k8s.config().IsAvailable] for [ok]. "
      "value \"yes\" of [ok] is not a boolean: use true or false (or one of 1, t, T, TRUE, True, 0, f, F, FALSE, "
      "False)",
      testing::internal::GetCapturedStdout());
  EXPECT_EQ(yaml::Value(false), got);

  Variable value = Param("v", "Confirm");
  value.Value = Plain("cloud.config().X");
  value.Value.Tag = "!fn";
  testing::internal::CaptureStdout();
  // The "cloud" prefix names no known function type, so the value is reported and comes back
  // empty.
  EXPECT_EQ("", value.GetValueFieldVal());
  EXPECT_EQ(
      "Error while processing !fn [cloud.config().X]. Please update the value for [v] manually. unknown "
      "function type: cloud",
      testing::internal::GetCapturedStdout());
  CallK8SFuncByName = saved;
}

TEST(Conditions, TruthOfEachForm) {
  DataMap data = {{"on", yaml::Value(true)}, {"empty", yaml::Value("")}, {"text", yaml::Value("x")}};
  // A bare name is looked up in the prepared data and must hold a boolean.
  EXPECT_TRUE(ParseDependsOnValue(Plain("on"), data));
  VarField evaluated = Expr("whatever");
  evaluated.Bool = true;
  // For an evaluated expression only Bool counts; the Value text is ignored.
  EXPECT_TRUE(ParseDependsOnValue(evaluated, data));
  EXPECT_FALSE(ParseDependsOnValue(Expr("whatever"), data));
  EXPECT_EQ("no variable found in list by name [missing]",
            ErrorOf([&] { ParseDependsOnValue(Plain("missing"), data); }));
  // An empty value counts as missing, just like an absent name.
  EXPECT_EQ("no variable found in list by name [empty]", ErrorOf([&] { ParseDependsOnValue(Plain("empty"), data); }));
  EXPECT_EQ("value [x] of [text] is not a boolean", ErrorOf([&] { ParseDependsOnValue(Plain("text"), data); }));
}

TEST(Questions, EachTypeAsksItsQuestionAndConvertsTheAnswer) {
  Answers restore;
  std::vector<std::string> refusals;
  prompt::Input askedInput;
  // The three tries show the validators' order. "" fails the required rule. "  x  " is trimmed to
  // "x" before the expression sees it, then fails the length check. "longer" passes.
  prompt::AskInput = [&](const prompt::Input& q, const std::vector<prompt::AskOpt>& opts) {
    askedInput = q;
    return FirstAccepted<prompt::Input>({"", "  x  ", "longer"}, opts, refusals);
  };
  DataMap params;

  Variable input = Param("name", "Input");
  input.Validate = Expr("strlen(name) > 3");
  EXPECT_EQ(yaml::Value("longer"), input.GetUserInput(yaml::Value(""), params, {}, {}));
  EXPECT_EQ("What is the value of name?", askedInput.Message);
  EXPECT_EQ((std::vector<std::string>{"Value is required", "validation [strlen(name) > 3] failed with value [x]"}),
            refusals);
  // The validator stores each try in params under the parameter's name, so the accepted answer is
  // left there.
  EXPECT_EQ(yaml::Value("longer"), params["name"]) << "the answer under validation stays in the data";

  refusals.clear();
  Variable free = Param("free", "Input");
  // AllowEmpty needs Bool true. With it, an empty answer is accepted although the default "abc" is
  // offered in the question.
  free.AllowEmpty = Plain("true");
  free.AllowEmpty.Bool = true;
  EXPECT_EQ(yaml::Value(""), free.GetUserInput(yaml::Value("abc"), params, {}, {}));
  EXPECT_EQ("abc", askedInput.Default);

  prompt::Select askedSelect;
  prompt::AskOne = [&](const prompt::Select& q, const std::vector<prompt::AskOpt>& opts) {
    askedSelect = q;
    // CheckSelect checks the question as the real prompt would, which is where a default missing
    // from the options fails.
    prompt::CheckSelect(q);
    return FirstAccepted<prompt::Select>({"b [Big]"}, opts, refusals);
  };
  Variable size = Param("size", "Select");
  size.Prompt = Plain("Size?");
  size.Options = {Plain("a"), Labelled("b", "Big")};
  size.Validate = Expr("size == 'b'");
  // The default "b" is shown as its labelled text "b [Big]", and the chosen "b [Big]" loses its
  // label part before it is returned.
  EXPECT_EQ(yaml::Value("b"), size.GetUserInput(yaml::Value("b"), params, {}, {}));
  EXPECT_EQ((std::vector<std::string>{"a", "b [Big]"}), askedSelect.Options);
  EXPECT_EQ("b [Big]", askedSelect.Default);
  EXPECT_EQ(10, askedSelect.PageSize);
  // The error names the prompt text and the field.
  EXPECT_EQ("error rendering 'Size?', for the field size: default value \"z\" not found in options",
            ErrorOf([&] { size.GetUserInput(yaml::Value("z"), params, {}, {}); }));

  prompt::Confirm askedConfirm;
  prompt::AskConfirm = [&](const prompt::Confirm& q, const std::vector<prompt::AskOpt>&) {
    askedConfirm = q;
    // The fake answers with the question's default, which comes from Default.Bool. A parameter
    // without a prompt is asked "<name>?". The answer is also stored in ok.Value.Bool.
    return q.Default;
  };
  Variable ok = Param("ok", "Confirm");
  ok.Default.Bool = true;
  EXPECT_EQ(yaml::Value(true), ok.GetUserInput(yaml::Value("true"), params, {}, {}));
  EXPECT_EQ("ok?", askedConfirm.Message);
  EXPECT_TRUE(ok.Value.Bool);

  prompt::Password askedPassword;
  prompt::AskPassword = [&](const prompt::Password& q, const std::vector<prompt::AskOpt>&) {
    askedPassword = q;
    // An empty password answer falls back to the given default. The question shows the default
    // only as "(*****)".
    return std::string();
  };
  Variable pw = Param("pw", "SecretInput");
  EXPECT_EQ(yaml::Value("kept"), pw.GetUserInput(yaml::Value("kept"), params, {}, {}));
  EXPECT_EQ("What is the value of pw? (*****)", askedPassword.Message);

  testkit::TempDir dir;
  auto file = dir.Write("f.txt", " content \n");
  refusals.clear();
  prompt::AskInput = [&](const prompt::Input& q, const std::vector<prompt::AskOpt>& opts) {
    askedInput = q;
    // A directory and a missing path are refused. For the file, the answer is its content trimmed:
    // " content \n" becomes "content".
    return FirstAccepted<prompt::Input>({dir.path().string(), (dir / "none").string(), file.string()}, opts, refusals);
  };
  Variable f = Param("cert", "File");
  EXPECT_EQ(yaml::Value("content"), f.GetUserInput(yaml::Value(""), params, {}, {}));
  EXPECT_EQ("What is the file path (relative/absolute) for cert?", askedInput.Message);
  EXPECT_EQ((std::vector<std::string>{"given path is a directory, file path is needed",
                                      "file not found on path " + (dir / "none").string()}),
            refusals);
}

TEST(Questions, WithoutTerminalAQuestionFailsAtOnce) {
  // This runs only without a terminal, where the real question fails at once instead of waiting
  // for input.
  if (isatty(0)) GTEST_SKIP();
  DataMap params;
  Variable v = Param("name", "Input");
  EXPECT_EQ("cannot ask \"What is the value of name?\": standard input is not a terminal",
            ErrorOf([&] { v.GetUserInput(yaml::Value(""), params, {}, {}); }));
}

TEST(AnswerChecks, ValuesNotAskedForAreCheckedAndConverted) {
  DataMap params;
  Variable ok = Param("ok", "Confirm");
  EXPECT_EQ(
      "value \"yes\" of [ok] is not a boolean: use true or false (or one of 1, t, T, TRUE, True, 0, f, F, FALSE, "
      "False)",
      ErrorOf([&] { ok.VerifyVariableValue(yaml::Value("yes"), params, {}); }));
  // A value not asked for is converted the same way, and a Confirm's truth is stored in
  // Value.Bool.
  EXPECT_EQ(yaml::Value(true), ok.VerifyVariableValue(yaml::Value("true"), params, {}));
  EXPECT_TRUE(ok.Value.Bool);

  Variable size = Param("size", "Select");
  size.Options = {Plain("a"), Labelled("b", "Big")};
  // Only the bare option value is accepted here; the labelled text "b [Big]" is not.
  EXPECT_EQ("answer [b [Big]] is not one of the available options [a b] for variable [size]",
            ErrorOf([&] { size.VerifyVariableValue(yaml::Value("b [Big]"), params, {}); }));
  EXPECT_EQ(yaml::Value("b"), size.VerifyVariableValue(yaml::Value("b"), params, {}));

  Variable input = Param("word", "Input");
  // The required rule belongs to validation, so without an expression even an empty value passes.
  EXPECT_EQ(yaml::Value(""), input.VerifyVariableValue(yaml::Value(""), params, {}))
      << "no validation expression: no check at all";
  input.Validate = Expr("true");
  EXPECT_EQ("validation error for answer value [] for variable [word]: Value is required",
            ErrorOf([&] { input.VerifyVariableValue(yaml::Value(""), params, {}); }));
  // A result that is not boolean is an error that shows the result, here 3.
  input.Validate = Expr("strlen(word)");
  EXPECT_EQ(
      "validation error for answer value [abc] for variable [word]: validation [strlen(word)] did not give a "
      "boolean: 3",
      ErrorOf([&] { input.VerifyVariableValue(yaml::Value("abc"), params, {}); }));

  Variable secret = Param("pw", "SecretInput");
  secret.Validate = Expr("strlen(pw) > 10");
  // For a secret parameter the value is masked both in the outer message and in the validator's
  // own.
  EXPECT_EQ(
      "validation error for answer value [*****] for variable [pw]: validation [strlen(pw) > 10] failed with "
      "value [*****]",
      ErrorOf([&] { secret.VerifyVariableValue(yaml::Value("hunter2"), params, {}); }));

  testkit::TempDir dir;
  auto file = dir.Write("f.txt", " untrimmed \n");
  Variable f = Param("f", "File");
  // Unlike the question, a file path that was not asked for gives the content untrimmed.
  EXPECT_EQ(yaml::Value(" untrimmed \n"), f.VerifyVariableValue(yaml::Value(file.string()), params, {}));
  // A missing file fails with the read error, naming the path twice.
  EXPECT_EQ("error reading input file [" + (dir / "none").string() + "]: open " + (dir / "none").string() +
                ": no such file or directory",
            ErrorOf([&] { f.VerifyVariableValue(yaml::Value((dir / "none").string()), params, {}); }));
}

}  // namespace
}  // namespace bl::blueprint
