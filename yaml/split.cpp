/*
 * Splits a multi-document YAML stream into one standalone YAML text per document. Parser events
 * between a document start and its end are buffered, then replayed through a fresh DocumentWriter
 * that wraps them in their own stream. A document whose only content is an empty, untagged,
 * unanchored plain scalar is dropped. Parse and emit failures both throw Error.
 */
#include "yaml/split.h"

#include "yaml/emitter.h"
#include "yaml/parser.h"
#include "yaml/reader.h"
#include "yaml/yaml.h"

namespace yaml {

namespace {

// Each writer serves one document. The constructor opens the stream and an implicit document, emit
// passes the body through, and finish closes both and moves the text out, so the writer must not
// be used after finish.
class DocumentWriter {
 public:
  DocumentWriter() {
    yaml_emitter_initialize(emitter_);
    yaml_emitter_set_output_string(emitter_, out_);
    // Indentation is set to four spaces.
    emitter_.best_indent = 4;
    emitter_.best_width = -1;
    emitter_.unicode = true;
    yaml_event_t start;
    start.typ = yaml_event_type_t::stream_start;
    start.encoding = yaml_encoding_t::utf8;
    emit(std::move(start));
    yaml_event_t doc;
    doc.typ = yaml_event_type_t::document_start;
    doc.implicit = true;
    emit(std::move(doc));
  }

  void emit(yaml_event_t&& event) {
    // A failed emit throws, and the emitter's own problem text is preferred over the generic
    // message.
    if (!yaml_emitter_emit(emitter_, std::move(event)))
      throw Error("yaml: " + (emitter_.problem.empty() ? std::string("unknown problem generating YAML content")
                                                       : emitter_.problem));
  }

  std::string finish() {
    yaml_event_t end;
    end.typ = yaml_event_type_t::document_end;
    end.implicit = true;
    emit(std::move(end));
    emitter_.open_ended = false;
    yaml_event_t streamEnd;
    streamEnd.typ = yaml_event_type_t::stream_end;
    emit(std::move(streamEnd));
    return std::move(out_);
  }

 private:
  std::string out_;
  yaml_emitter_t emitter_;
};

// Matches a body of exactly one event: a plain scalar with empty value, tag and anchor. Such
// documents produce no output.
bool EmptyDocument(const std::vector<yaml_event_t>& events) {
  return events.size() == 1 && events[0].typ == yaml_event_type_t::scalar && events[0].value.empty() &&
         events[0].tag.empty() && events[0].anchor.empty() && events[0].scalar_style() == yaml_scalar_style_t::plain;
}

}  // namespace

std::vector<std::string> SplitDocuments(std::string_view bytes) {
  yaml_parser_t parser;
  yaml_parser_initialize(parser);
  yaml_parser_set_input_string(parser, bytes);
  std::vector<std::string> docs;
  std::vector<yaml_event_t> body;
  bool inDocument = false;
  for (;;) {
    yaml_event_t event;
    if (!yaml_parser_parse(parser, event)) throw Error(yaml_parser_error_text(parser));
    switch (event.typ) {
      case yaml_event_type_t::stream_start: break;
      case yaml_event_type_t::stream_end:
      // A none event ends the loop the same way as the end of the stream.
      case yaml_event_type_t::none: return docs;
      case yaml_event_type_t::document_start:
        inDocument = true;
        // The body is cleared at every document start, so events from an earlier document cannot
        // leak in.
        body.clear();
        break;
      case yaml_event_type_t::document_end: {
        inDocument = false;
        if (EmptyDocument(body)) break;
        DocumentWriter writer;
        // The events are moved into the emitter, which is why body is cleared right after.
        for (auto& e : body) writer.emit(std::move(e));
        docs.push_back(writer.finish());
        body.clear();
        break;
      }
      default:
        // Events outside a document are dropped.
        if (inDocument) body.push_back(std::move(event));
        break;
    }
  }
}

}  // namespace yaml
