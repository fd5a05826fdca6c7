/*
 * Writes already parsed JSON values as text through a `TextWriter`; the two functions differ only
 * in style.
 */
#include "records/record.hpp"

namespace corvane::records {

std::string compact_text(const Json& v) {
  TextWriter w(TextWriter::Style::compact);
  write_parsed(w, v);
  return w.take();
}

std::string indented_text(const Json& v) {
  TextWriter w(TextWriter::Style::indented);
  write_parsed(w, v);
  return w.take();
}

}  // namespace corvane::records
