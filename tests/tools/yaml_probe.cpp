// Test-only probe of the YAML event layer: prints the events of a file, one per
// line, in the usual one-event-per-line test format.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "yaml/decode.h"
#include "yaml/encode.h"
#include "yaml/parser.h"
#include "yaml/reader.h"
#include "yaml/yaml.h"

namespace {

// Escapes the backslash and the control characters that would break one line per event, e.g. a
// newline in a value becomes a backslash and n.
void append_escaped(std::string& out, const std::string& value) {
  for (char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\0': out += "\\0"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out.push_back(c); break;
    }
  }
}

// The anchor as " &name", then the tag as " <tag>".
void append_properties(std::string& out, const yaml::yaml_event_t& event) {
  if (!event.anchor.empty()) out += " &" + event.anchor;
  if (!event.tag.empty()) out += " <" + event.tag + ">";
}

// Plain scalars and any other style print ':'.
char style_char(yaml::yaml_scalar_style_t style) {
  switch (style) {
    case yaml::yaml_scalar_style_t::single_quoted: return '\'';
    case yaml::yaml_scalar_style_t::double_quoted: return '"';
    case yaml::yaml_scalar_style_t::literal: return '|';
    case yaml::yaml_scalar_style_t::folded: return '>';
    default: return ':';
  }
}

std::string event_line(const yaml::yaml_event_t& event) {
  using yaml::yaml_event_type_t;
  std::string line;
  switch (event.typ) {
    case yaml_event_type_t::stream_start: line = "+STR"; break;
    case yaml_event_type_t::stream_end: line = "-STR"; break;
    // "---" only for a start marker written in the text, "..." only for an explicit end.
    case yaml_event_type_t::document_start: line = event.explicit_start ? "+DOC ---" : "+DOC"; break;
    case yaml_event_type_t::document_end: line = event.implicit ? "-DOC" : "-DOC ..."; break;
    case yaml_event_type_t::mapping_start:
      line = "+MAP";
      if (event.mapping_style() == yaml::yaml_mapping_style_t::flow) line += " {}";
      append_properties(line, event);
      break;
    case yaml_event_type_t::sequence_start:
      line = "+SEQ";
      if (event.sequence_style() == yaml::yaml_sequence_style_t::flow) line += " []";
      append_properties(line, event);
      break;
    case yaml_event_type_t::mapping_end: line = "-MAP"; break;
    case yaml_event_type_t::sequence_end: line = "-SEQ"; break;
    case yaml_event_type_t::scalar:
      line = "=VAL";
      append_properties(line, event);
      // Properties, a space, the style character, then the escaped value with no space between,
      // e.g. "=VAL :a".
      line.push_back(' ');
      line.push_back(style_char(event.scalar_style()));
      append_escaped(line, event.value);
      break;
    case yaml_event_type_t::alias: line = "=ALI *" + event.anchor; break;
    // none would give an empty line, but print_events stops before printing it.
    case yaml_event_type_t::none: break;
  }
  line.push_back('\n');
  return line;
}

// All lines are collected and written once. On a parse failure the lines gathered so far still go
// to standard output before the error text goes to standard error, with status 1.
int print_events(std::istream& in) {
  yaml::yaml_parser_t parser;
  yaml::yaml_parser_initialize(parser);
  yaml::yaml_parser_set_input_stream(parser, in);
  yaml::yaml_event_t event;
  std::string out;
  for (;;) {
    if (!yaml::yaml_parser_parse(parser, event)) {
      std::fwrite(out.data(), 1, out.size(), stdout);
      std::fflush(stdout);
      std::string text = yaml::yaml_parser_error_text(parser) + "\n";
      std::fwrite(text.data(), 1, text.size(), stderr);
      return 1;
    }
    // Both none and stream_end end the loop; stream_end is printed first.
    if (event.typ == yaml::yaml_event_type_t::none) break;
    out += event_line(event);
    if (event.typ == yaml::yaml_event_type_t::stream_end) break;
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

// The first document, decoded into a generic value and written again.
int roundtrip(std::istream& in) {
  // The whole stream is read into one string because Unmarshal takes text.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string out;
  try {
    yaml::Value value;
    yaml::Unmarshal(text, value);
    out = yaml::Marshal(value);
  } catch (const yaml::Error& e) {
    std::string msg = std::string(e.what()) + "\n";
    std::fwrite(msg.data(), 1, msg.size(), stderr);
    return 1;
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

// Every document into a generic value, one line per call: its position and
// value, its per-node messages, a stop (given twice: it must stick), or EOF.
int decode(std::istream& in, bool strict) {
  yaml::Decoder decoder(in);
  decoder.SetStrict(strict);
  std::string out;
  int status = 0;
  // Only the second stop ends the loop, so a decoder that fails to repeat its stop shows a
  // different second line.
  for (int stops = 0; stops < 2;) {
    yaml::Value value;
    try {
      yaml::Position pos = decoder.DecodeWithPosition(value);
      out += std::to_string(pos.line) + ":" + std::to_string(pos.column) + " " + yaml::RenderValue(value) + "\n";
    } catch (const yaml::EndOfInput&) {
      out += "EOF\n";
      break;
    } catch (const yaml::TypeError& e) {
      out += std::to_string(e.line) + ":" + std::to_string(e.column) + " " + yaml::RenderValue(value) + "\n";
      out += std::string("error: ") + e.what() + "\n";
      status = 1;
    } catch (const yaml::Error& e) {
      // A fatal error carries no position, so 0:0 is printed.
      out += std::string("0:0 error: ") + e.what() + "\n";
      status = 1;
      ++stops;
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // A mode needs at least a file after it. --strict is accepted only as "--decode --strict FILE",
  // exactly four words.
  std::string mode = argc >= 3 ? argv[1] : "";
  bool strict = mode == "--decode" && argc == 4 && std::string(argv[2]) == "--strict";
  // E.g. "yaml_probe --decode --strict -" passes through strict, while "yaml_probe --events" has
  // argc 2 and exits 2.
  if (!((argc == 3 && (mode == "--events" || mode == "--roundtrip" || mode == "--decode")) || strict)) {
    std::fputs("usage: yaml_probe --events FILE | --roundtrip FILE | --decode [--strict] FILE\n", stderr);
    return 2;
  }
  // --events selects print_events; --roundtrip and --decode start as roundtrip, and --decode is
  // replaced below.
  auto run = mode == "--events" ? print_events : roundtrip;
  std::string path = argv[argc - 1];
  if (mode == "--decode") {
    // Both lambdas capture nothing, so each converts to the same function-pointer type as run.
    run =
        strict ? [](std::istream& in) { return decode(in, true); } : [](std::istream& in) { return decode(in, false); };
  }
  if (path == "-") return run(std::cin);
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::string text = "yaml_probe: cannot open " + path + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    // An unopenable file exits 2, apart from the parse failure status 1.
    return 2;
  }
  return run(in);
}
