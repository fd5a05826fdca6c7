/*
 * Holds the one compiled copy of the Manifest record code and the topic registry writer.
 */
#include "records/native/day_manifest.hpp"

namespace corvane::records {

CORVANE_RECORD_COMPILED_HERE(Manifest)

std::string write_topic_registry(const std::vector<AnonymousTopic>& topics) {
  return to_indented(topics);
}

}  // namespace corvane::records
