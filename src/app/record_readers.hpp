#pragma once
// The record layer's readers for the records that command arguments carry.

namespace corvane::app {

class RecordReaders;

void add_record_layer_readers(RecordReaders& readers);

}  // namespace corvane::app
