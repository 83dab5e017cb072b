/*
 * Tests of parseDefinitionBytes through both version readers: how each YAML attribute kind maps
 * onto the config, the exact text of decode and mapping failures, how a v1 definition turns into
 * the current form, and the order in which validation rules fire.
 */
#include "blueprint-library/pkg/blueprint/blueprint_parser.h"

#include <gtest/gtest.h>

#include "blueprint-library/pkg/blueprint/blueprint_context.h"
#include "blueprint-library/pkg/blueprint/blueprint_parser_v1.h"
#include "blueprint-library/pkg/blueprint/blueprint_parser_v2.h"
#include "tests/kit/helpers.h"

namespace bl::blueprint {
namespace {

using testkit::ErrorOf;

// Each call gets a fresh context and the same blueprint path "bp", so results depend on the text
// alone.
BlueprintConfig Parse(const std::string& text) {
  BlueprintContext ctx;
  return parseDefinitionBytes(text, "bp", ctx);
}

// ErrorOf yields the thrown error's text, or "<no error>" when nothing is thrown, which is what
// some validation cases below expect.
std::string ParseError(const std::string& text) {
  return ErrorOf([&] { Parse(text); });
}

// VarField's aggregate order starts with the label; this helper puts the value first so that most
// expectations give only the value.
VarField Field(std::string value, std::string tag = "", bool b = false, bool invert = false, std::string label = "") {
  return VarField{std::move(label), std::move(value), b, std::move(tag), invert};
}

const std::string kV2Head = "apiVersion: qz/v2\nkind: Blueprint\nmetadata:\n  name: demo\n";

// One definition that covers scalars, floats, YAML 1.1 booleans, tagged scalars, labelled options,
// renamed files and both include stages.
TEST(BlueprintParser, CurrentVersionMapsEveryAttributeKind) {
  auto config = Parse(kV2Head + R"(  suppressNuvemtraFolder: true
  instructions: read me
spec:
  parameters:
  - name: count
    type: Input
    prompt: How many?
    default: 5
  - name: ratio
    type: Input
    prompt: Ratio?
    default: 2.5
    label: The ratio
  - name: flag
    type: Confirm
    prompt: Flag?
    default: yes
    promptIf: !expr count > 1
  - name: size
    type: Select
    prompt: Size?
    options:
    - small
    - 7
    - 1.5
    - !fn k8s.config().X
    - label: Large
      value: 3
  files:
  - path: a.txt.tmpl
    writeIf: flag
    renameTo: b.txt
  - path: !expr "'x'"
  includeBefore:
  - blueprint: common/one
    includeIf: !expr flag
    parameterOverrides:
    - name: p
      default: 1
      type: Select
    fileOverrides:
    - path: x
      writeIf: false
  includeAfter:
  - blueprint: common/two
)");
  EXPECT_EQ("qz/v2", config.ApiVersion);
  EXPECT_EQ("demo", config.Metadata.Name);
  EXPECT_TRUE(config.Metadata.SuppressNuvemtraFolder);
  EXPECT_EQ("read me", config.Metadata.Instructions);
  ASSERT_EQ(4u, config.Variables.size());
  EXPECT_EQ(Field("5"), config.Variables[0].Default);
  EXPECT_EQ(config.Variables[0].Name, config.Variables[0].Label) << "the label defaults to the whole name";
  // A float default is rendered with six decimals, so 2.5 becomes "2.500000" and 1.5 becomes
  // "1.500000".
  EXPECT_EQ(Field("2.500000"), config.Variables[1].Default);
  EXPECT_EQ(Field("The ratio"), config.Variables[1].Label);
  EXPECT_EQ(Field("true", "", true), config.Variables[2].Default) << "YAML 1.1: yes is a boolean";
  EXPECT_EQ(Field("count > 1", "!expr"), config.Variables[2].DependsOn);
  EXPECT_EQ((std::vector<VarField>{Field("small"), Field("7"), Field("1.500000"), Field("k8s.config().X", "!fn"),
                                   Field("3", "", false, false, "Large")}),
            config.Variables[3].Options);
  ASSERT_EQ(2u, config.TemplateConfigs.size());
  EXPECT_EQ("a.txt.tmpl", config.TemplateConfigs[0].Path);
  EXPECT_EQ(Field("flag"), config.TemplateConfigs[0].DependsOn);
  EXPECT_EQ(Field("b.txt"), config.TemplateConfigs[0].RenameTo);
  EXPECT_EQ("'x'", config.TemplateConfigs[1].Path) << "a tagged path keeps its text only";
  ASSERT_EQ(2u, config.Include.size());
  EXPECT_EQ("common/one", config.Include[0].Blueprint);
  EXPECT_EQ("before", config.Include[0].Stage);
  // A tagged condition keeps its tag, while the untagged writeIf above has an empty one.
  EXPECT_EQ(Field("flag", "!expr"), config.Include[0].DependsOn);
  ASSERT_EQ(1u, config.Include[0].ParameterOverrides.size());
  EXPECT_EQ(Field("1"), config.Include[0].ParameterOverrides[0].Default);
  // Only parameters get their name as a default label; an override left without a label stays
  // unset.
  EXPECT_TRUE(config.Include[0].ParameterOverrides[0].Label.unset()) << "overrides get no label default";
  EXPECT_EQ(Field("false"), config.Include[0].FileOverrides[0].DependsOn);
  EXPECT_EQ("after", config.Include[1].Stage);
}

// In v2, a default accepts only the !expr tag; an option mapping needs a text label, and a boolean
// option is refused; list and map defaults are refused, shown in bracketed form.
TEST(BlueprintParser, FailuresCarryTheirMessages) {
  struct Case {
    std::string body;
    std::string want;
  };
  std::vector<Case> cases = {
      {"spec:\n  parameters:\n  - name: a\n    type: Input\n    prompt: A\n    colour: red\n",
       "yaml: unmarshal errors:\n  line 10: field colour not found in type blueprint.ParameterV2"},
      {"spec:\n  parameters:\n  - name: a\n    type: Input\n    prompt: A\n    default: !fn k8s.config().X\n",
       "unknown tag !fn k8s.config().X, supported tags are [!expr]"},
      {"spec:\n  parameters:\n  - name: a\n    type: Select\n    prompt: A\n    options:\n    - label: 1\n      value: "
       "x\n",
       "unknown list item type 1"},
      {"spec:\n  parameters:\n  - name: a\n    type: Select\n    prompt: A\n    options:\n    - true\n",
       "unknown list item type true"},
      {"spec:\n  parameters:\n  - name: a\n    type: Input\n    prompt: A\n    default: [x, z]\n",
       "unknown variable type [[x z]]"},
      {"spec:\n  parameters:\n  - name: a\n    type: Input\n    prompt: A\n    default: {x: 1}\n",
       "unknown variable type [map[x:1]]"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, ParseError(kV2Head + c.body)) << c.body;

  // apiVersion qz/v3 is not v1, so the current reader takes it and its version check produces this
  // message.
  EXPECT_EQ("api version needs to be qz/v2 or qz/v1",
            ParseError("apiVersion: qz/v3\nkind: Blueprint\nspec:\n  parameters: []\n"));
  EXPECT_EQ("api version needs to be qz/v2 or qz/v1", ParseError("kind: Blueprint\nspec:\n  files: []\n"))
      << "no apiVersion goes the current way";
  EXPECT_EQ("yaml: unmarshal errors:\n  line 4: field prompt not found in type blueprint.ParameterV1",
            ParseError("apiVersion: qz/v1\nkind: Blueprint\nparameters:\n- prompt: x\n"));
  // The kind check runs on its own, here with a valid version and no spec.
  EXPECT_EQ("yaml document kind needs to be Blueprint", ParseError("apiVersion: qz/v2\nkind: Other\n"));
}

// Covers projectName becoming the name, spec lists winning over top-level ones, description
// becoming the prompt, pattern becoming a check, both conditions together, and each secret form.
TEST(BlueprintParser, DeprecatedVersionTurnsIntoCurrentForm) {
  // The deprecation notice goes to stdout, so it is captured here and compared below.
  testing::internal::CaptureStdout();
  auto config = Parse(R"(apiVersion: qz/v1
kind: Blueprint
metadata:
  projectName: old
parameters:
- name: port
  type: Input
  description: Port?
  pattern: ^\d+$
  dependsOnTrue: a
  dependsOnFalse: b
- name: pw
  type: Input
  secret: "True"
- name: pick
  type: Select
  secret: true
  options: [a, !expression "x"]
- name: key
  type: Editor
  secret: true
  default: !fn k8s.config().X
files:
- path: top.txt
spec:
  files: []
)");
  EXPECT_EQ("This blueprint uses a deprecated blueprint.yaml schema for apiVersion qz/v1\n",
            testing::internal::GetCapturedStdout());
  EXPECT_EQ("old", config.Metadata.Name);
  EXPECT_TRUE(config.TemplateConfigs.empty()) << "an empty spec list wins";
  ASSERT_EQ(4u, config.Variables.size());
  const auto& port = config.Variables[0];
  EXPECT_EQ(Field("Port?"), port.Prompt);
  EXPECT_EQ(port.Name, port.Label);
  // The pattern ^\d+$ has its backslash doubled inside the expression text, giving regex('^\\d+$',
  // port) with the !expression tag.
  EXPECT_EQ(Field("regex('^\\\\d+$', port)", "!expression"), port.Validate);
  EXPECT_EQ(Field("b", "", false, true), port.DependsOn) << "dependsOnFalse beats dependsOnTrue and inverts";
  // The text "True" differs from "true" in case, so pw keeps the plain Input type.
  EXPECT_EQ("Input", config.Variables[1].Type.Value) << "only a true boolean or the text true makes a secret";
  // pick has secret set to true, but Select has no secret counterpart, so its type stays the same.
  EXPECT_EQ("Select", config.Variables[2].Type.Value);
  EXPECT_EQ("SecretEditor", config.Variables[3].Type.Value);
  EXPECT_EQ(Field("k8s.config().X", "!fn"), config.Variables[3].Default);

  // The v1 reader knows !expression and !fn but not the v2 tag !expr.
  EXPECT_EQ(
      "unknown tag !expr x, supported tags are [!expression, !fn]",
      ParseError("apiVersion: qz/v1\nkind: Blueprint\nparameters:\n- name: a\n  type: Input\n  default: !expr x\n"));
}

// Each case breaks one rule. The message names the first rule that fails: name before prompt
// before type before type validity.
TEST(BlueprintValidation, RulesInTheirOrder) {
  struct Case {
    std::string body;
    std::string want;
  };
  const std::string p = "spec:\n  parameters:\n";
  std::vector<Case> cases = {
      {p + "  - type: Input\n    prompt: A\n", "parameter must have a 'name' field"},
      {p + "  - name: a\n    type: Input\n", "parameter a must have a 'prompt' field"},
      {p + "  - name: a\n    prompt: A\n", "parameter a must have a 'type' field"},
      {p + "  - name: a\n    prompt: A\n    type: Foo\n", "type [Foo] is not valid for parameter [a]"},
      {p + "  - name: a\n    value: x\n    type: Foo\n", "<no error>"},
      {p + "  - name: a\n    value: x\n    promptIf: b\n",
       "parameter a must not have a 'promptIf' field when field 'value' is set"},
      {p + "  - name: a\n    type: Input\n    prompt: A\n    replaceAsIs: false\n",
       "parameter a must not have a 'replaceAsIs' field when field 'type=SecretInput' is set"},
      {p + "  - name: a\n    type: Input\n    prompt: A\n    revealOnSummary: true\n",
       "parameter a must not have a 'revealOnSummary' field when field 'type=SecretInput' is set"},
      {p + "  - name: a\n    type: SecretInput\n    prompt: A\n    replaceAsIs: false\n", "<no error>"},
      {p + "  - name: a\n    value: x\n  - name: a\n    type: Select\n    prompt: S\n",
       "at least one option field is need to be set for parameter [a]"},
      {p + "  - name: a\n    value: x\n  - name: a\n    value: y\n",
       "variable names must be unique within blueprint 'parameters' definition"},
      {p + "  - name: f\n    type: File\n    prompt: F\n    value: x\n",
       "'value' field is not allowed for file input type"},
      {"spec:\n  files:\n  - path: ' '\n", "path is missing for file specification in files"},
      {"spec:\n  files:\n  - path: ..data\n", "path for file specification cannot start with /, .. or ./"},
      {"spec:\n  files:\n  - path: /etc/x\n", "path for file specification cannot start with /, .. or ./"},
      {"spec:\n  files:\n  - path: ./x\n", "path for file specification cannot start with /, .. or ./"},
      {"spec:\n  files:\n  - path: .hidden/x\n  - path: .\n", "<no error>"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, ParseError(kV2Head + c.body)) << c.body;

  // These v1 definitions print the deprecation notice; it is captured only so that it stays out of
  // the test output.
  testing::internal::CaptureStdout();
  // The v1 validation reports missing fields in its own wording, and the parameter's name is shown
  // empty.
  EXPECT_EQ("parameter [] is missing required fields: [type]",
            ParseError("apiVersion: qz/v1\nkind: Blueprint\nparameters:\n- type: Input\n"));
  EXPECT_EQ("type [Foo] is not valid for parameter [a]",
            ParseError("apiVersion: qz/v1\nkind: Blueprint\nparameters:\n- name: a\n  type: Foo\n"));
  testing::internal::GetCapturedStdout();
  // Given no details, the helper's message is just "validation error".
  EXPECT_EQ("validation error", std::string(parameterValidationErrorMsg({}).what()));
}

}  // namespace
}  // namespace bl::blueprint
