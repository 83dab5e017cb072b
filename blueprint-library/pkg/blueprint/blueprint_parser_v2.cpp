/*
 * Turns a version 2 blueprint document into a BlueprintConfig. parseTemplateMetadataV2 decodes the
 * text strictly into the raw records. Each raw yaml::Value attribute then goes through
 * setVariableField, setOptionsField or setTextField, and all three use Scalar to check its kind
 * and tag and turn it into text. Parameters also get their label default and are validated one by
 * one, while files and include overrides are only mapped. The whole config is validated last, and
 * the Version passed to the setters chooses which tag rules apply.
 */
#include "blueprint-library/pkg/blueprint/blueprint_parser_v2.h"

#include "platform/errors/errors.h"
#include "platform/gofmt/gofmt.h"

namespace bl::blueprint {

using platform::errors::Errorf;

namespace detail {

namespace {

// Precondition: the value is of Int or Uint kind; anything that is not int64 is read as uint64.
std::string IntText(const yaml::Value& v) {
  if (const auto* i = v.get<int64_t>()) return std::to_string(*i);
  return std::to_string(*v.get<uint64_t>());
}

// Printed with %f, so with six decimals: 1.5 becomes "1.500000" and 2.0 becomes "2.000000".
std::string FloatText(const yaml::Value& v) { return platform::gofmt::Sprintf("%f", *v.get<double>()); }

std::string Form(const yaml::Value& v) { return yaml::FormatValue(v); }

// Version 2 accepts only TagExpr, and version 1 accepts TagExpression or TagFn. Any other tag
// throws, and the message names the tag, its value and the accepted list.
void CheckTag(const yaml::CustomTag& tag, Version version) {
  if (version == Version::V2) {
    if (tag.Tag != TagExpr) throw Errorf("unknown tag %s %s, supported tags are [%s]", tag.Tag, tag.Value, TagExpr);
  } else if (tag.Tag != TagExpression && tag.Tag != TagFn) {
    throw Errorf("unknown tag %s %s, supported tags are [%s, %s]", tag.Tag, tag.Value, TagExpression, TagFn);
  }
}

// A scalar attribute; nothing for null. Lists are the caller's business.
std::optional<VarField> Scalar(const yaml::Value& raw, Version version) {
  VarField f;
  switch (raw.kind()) {
    case yaml::Value::Kind::Null: return std::nullopt;
    // A boolean keeps the flag and also a text form, "true" or "false", so its Value is never
    // empty.
    case yaml::Value::Kind::Bool:
      f.Bool = *raw.get<bool>();
      f.Value = f.Bool ? "true" : "false";
      return f;
    case yaml::Value::Kind::Int:
    case yaml::Value::Kind::Uint: f.Value = IntText(raw); return f;
    case yaml::Value::Kind::Float: f.Value = FloatText(raw); return f;
    case yaml::Value::Kind::String: f.Value = *raw.get<std::string>(); return f;
    // A tagged scalar keeps both its text and its tag, but only after the tag passes the version's
    // check.
    case yaml::Value::Kind::CustomTag: {
      const auto& tag = *raw.get<yaml::CustomTag>();
      CheckTag(tag, version);
      f.Value = tag.Value;
      f.Tag = tag.Tag;
      return f;
    }
    // Sequences, mappings and every other kind end here. setVariableField rejects sequences
    // itself, with the same message, before it calls this.
    default: throw Errorf("unknown variable type [%s]", Form(raw));
  }
}

// Looks key up in either map form: a Mapping by a string key, or an ordered MapSlice by scanning
// for the first entry whose key is that string. Non-string keys in a MapSlice are passed over, and
// any other kind or a missing key gives nullptr.
const yaml::Value* PairPart(const yaml::Value& item, std::string_view key) {
  if (const auto* m = item.get<yaml::Mapping>()) return m->find(yaml::Value(std::string(key)));
  if (const auto* s = item.get<yaml::MapSlice>()) {
    for (const auto& entry : *s)
      if (const auto* k = entry.Key.get<std::string>(); k != nullptr && *k == key) return &entry.Value;
  }
  return nullptr;
}

// One entry of an options list. Unlike Scalar, a boolean or null item throws, and a tagged item's
// tag is not checked. Under V2 an item may also be a map with "label" and "value": {label: Small,
// value: 1} gives Label "Small" and Value "1". The label may be absent or null, but the value must
// be a number or text.
VarField OptionItem(const yaml::Value& item, Version version) {
  VarField f;
  switch (item.kind()) {
    case yaml::Value::Kind::Int:
    case yaml::Value::Kind::Uint: f.Value = IntText(item); return f;
    case yaml::Value::Kind::Float: f.Value = FloatText(item); return f;
    case yaml::Value::Kind::String: f.Value = *item.get<std::string>(); return f;
    case yaml::Value::Kind::CustomTag:
      // Option items keep whatever tag they carry; only some tags act.
      f.Value = item.get<yaml::CustomTag>()->Value;
      f.Tag = item.get<yaml::CustomTag>()->Tag;
      return f;
    case yaml::Value::Kind::Mapping:
    case yaml::Value::Kind::MapSlice:
      if (version == Version::V2) {
        // Stands in for a missing "value" key, so the switch below sees Null and throws.
        static const yaml::Value none;
        const yaml::Value* label = PairPart(item, "label");
        const yaml::Value* value = PairPart(item, "value");
        if (label != nullptr && !label->isNull()) {
          if (!label->is<std::string>()) throw Errorf("unknown list item type %s", Form(*label));
          f.Label = *label->get<std::string>();
        }
        const yaml::Value& v = value != nullptr ? *value : none;
        switch (v.kind()) {
          case yaml::Value::Kind::Int:
          case yaml::Value::Kind::Uint: f.Value = IntText(v); break;
          case yaml::Value::Kind::Float: f.Value = FloatText(v); break;
          case yaml::Value::Kind::String: f.Value = *v.get<std::string>(); break;
          default: throw Errorf("unknown list item type %s", Form(v));
        }
        return f;
      }
      // Under V1 a map item is not allowed and reaches the same error as other kinds.
      [[fallthrough]];
    default: throw Errorf("unknown list item type %s", Form(item));
  }
}

}  // namespace

// Null leaves target as it was, so a value set earlier survives. Any other scalar replaces the
// whole VarField, including a Tag or Bool set before, and invert is stored as InvertBool on the
// new field only.
void setVariableField(VarField& target, const yaml::Value& raw, Version version, bool invert) {
  if (raw.is<yaml::Sequence>()) throw Errorf("unknown variable type [%s]", Form(raw));
  auto f = Scalar(raw, version);
  if (!f) return;
  f->InvertBool = invert;
  target = std::move(*f);
}

// Only a non-empty list replaces target. The items are built into a fresh vector first, so a bad
// item throws while target is still unchanged.
void setOptionsField(std::vector<VarField>& target, const yaml::Value& raw, Version version) {
  const auto* list = raw.get<yaml::Sequence>();
  if (list == nullptr) {
    // A scalar is checked like any attribute, but only a list can be stored.
    Scalar(raw, version);
    return;
  }
  // An empty list keeps the options already in target.
  if (list->empty()) return;
  std::vector<VarField> items;
  for (const auto& item : *list) items.push_back(OptionItem(item, version));
  target = std::move(items);
}

// Only the text is kept. A tag is checked by Scalar and then dropped, and a boolean becomes "true"
// or "false".
void setTextField(std::string& target, const yaml::Value& raw, Version version) {
  if (raw.is<yaml::Sequence>()) throw Errorf("unknown variable type [%s]", Form(raw));
  auto f = Scalar(raw, version);
  if (f) target = f->Value;
}

}  // namespace detail

using detail::setOptionsField;
using detail::setTextField;
using detail::setVariableField;
using detail::Version;

// Maps each raw attribute onto the field of the same meaning, with promptIf landing in DependsOn.
// No attribute is inverted here, and absent or null ones leave the matching field of out
// untouched.
void parseFieldsFromStructV2(const ParameterV2& raw, Variable& out) {
  constexpr Version v = Version::V2;
  setVariableField(out.Name, raw.Name, v);
  setVariableField(out.Type, raw.Type, v);
  setVariableField(out.Default, raw.Default, v);
  setVariableField(out.Value, raw.Value, v);
  setVariableField(out.DependsOn, raw.PromptIf, v);
  setOptionsField(out.Options, raw.Options, v);
  setVariableField(out.SaveInQzvals, raw.SaveInQzvals, v);
  setVariableField(out.ReplaceAsIs, raw.ReplaceAsIs, v);
  setVariableField(out.RevealOnSummary, raw.RevealOnSummary, v);
  setVariableField(out.Validate, raw.Validate, v);
  setVariableField(out.Prompt, raw.Prompt, v);
  setVariableField(out.Description, raw.Description, v);
  setVariableField(out.Label, raw.Label, v);
  setVariableField(out.IgnoreIfSkipped, raw.IgnoreIfSkipped, v);
  setVariableField(out.OverrideDefault, raw.OverrideDefault, v);
  setVariableField(out.AllowEmpty, raw.AllowEmpty, v);
}

// writeIf becomes DependsOn and Path is stored as plain text; FullPath is not set here.
void parseFieldsFromStructV2(const FileV2& raw, TemplateConfig& out) {
  constexpr Version v = Version::V2;
  setTextField(out.Path, raw.Path, v);
  setVariableField(out.DependsOn, raw.WriteIf, v);
  setVariableField(out.RenameTo, raw.RenameTo, v);
}

Variable parseParameterV2(const ParameterV2& raw) {
  Variable v;
  parseFieldsFromStructV2(raw, v);
  // When the document gives no label, the label falls back to the whole Name field, tag included.
  if (v.Label.unset()) v.Label = v.Name;
  // Validation runs after the label default, so it checks the final label.
  v.validate();
  return v;
}

namespace {

// Includes come out in two runs: every includeBefore entry in document order, then every
// includeAfter one, each tagged with its stage. Override parameters and files are only mapped;
// unlike top-level parameters, they get no label default and no validation.
std::vector<IncludedBlueprintProcessed> parseIncludes(const SpecV2& spec) {
  std::vector<IncludedBlueprintProcessed> out;
  auto add = [&](const std::vector<IncludedBlueprintV2>& list, std::string_view stage) {
    for (const auto& raw : list) {
      IncludedBlueprintProcessed inc;
      inc.Blueprint = raw.Blueprint;
      inc.Stage = stage;
      setVariableField(inc.DependsOn, raw.IncludeIf, Version::V2);
      for (const auto& p : raw.ParameterOverrides) {
        Variable v;
        parseFieldsFromStructV2(p, v);
        inc.ParameterOverrides.push_back(std::move(v));
      }
      for (const auto& f : raw.FileOverrides) {
        TemplateConfig t;
        parseFieldsFromStructV2(f, t);
        inc.FileOverrides.push_back(std::move(t));
      }
      out.push_back(std::move(inc));
    }
  };
  add(spec.IncludeBefore, StageBefore);
  add(spec.IncludeAfter, StageAfter);
  return out;
}

}  // namespace

// The decoder is set strict before Decode, and any decode error propagates before mapping starts.
BlueprintConfig parseTemplateMetadataV2(const std::string& bytes, const std::string&, BlueprintContext&) {
  BlueprintYamlV2 doc;
  yaml::Decoder decoder{std::string_view(bytes)};
  decoder.SetStrict(true);
  decoder.Decode(doc);

  BlueprintConfig config;
  // Parameters keep document order. Each one is validated as it is parsed, so the first bad
  // parameter stops the parse.
  for (const auto& p : doc.Spec.Parameters) config.Variables.push_back(parseParameterV2(p));
  for (const auto& f : doc.Spec.Files) {
    TemplateConfig t;
    parseFieldsFromStructV2(f, t);
    config.TemplateConfigs.push_back(std::move(t));
  }
  config.Include = parseIncludes(doc.Spec);
  config.ApiVersion = doc.ApiVersion;
  config.Kind = doc.Kind;
  config.Metadata = {doc.Metadata.Name,    doc.Metadata.Description,  doc.Metadata.Author,
                     doc.Metadata.Version, doc.Metadata.Instructions, doc.Metadata.SuppressNuvemtraFolder};
  // The whole config is validated only after every part, includes and metadata too, is filled in.
  config.validate();
  return config;
}

}  // namespace bl::blueprint
