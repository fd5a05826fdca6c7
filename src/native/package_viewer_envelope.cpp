/*
 * Decompresses a decrypted viewer stream and collects its records, checking them as they arrive.
 * records::read_viewer_envelope drives the work: it pulls text from ZstdEnvelopeSource and reports
 * the header, each record and the trailer to EnvelopeChecks. The header has to come first, because
 * it sets up the registry and the expected counts that later checks use. Afterwards one more read
 * of the underlying stream confirms that nothing is left in it.
 */
#include "native/package_viewer_envelope.hpp"

#include <optional>
#include <unordered_set>

#include <zstd.h>

#include "native/bundle_envelope_checks.hpp"
#include "records/native/envelope_reader.hpp"

namespace corvane::native {
namespace {

using records::NativeViewerRecordKind;

// The decompressed envelope text. The data ends only where the stream ends at a frame
// boundary after at least one whole frame.
class ZstdEnvelopeSource final : public records::EnvelopeByteSource {
 public:
  explicit ZstdEnvelopeSource(ByteSource& stream)
      : stream_(stream), decoder_(ZSTD_createDStream()), input_(ZSTD_DStreamInSize()) {}
  // ZSTD_freeDStream accepts null, so this also holds when creation failed and started() is false.
  ~ZstdEnvelopeSource() override { ZSTD_freeDStream(decoder_); }
  ZstdEnvelopeSource(const ZstdEnvelopeSource&) = delete;
  ZstdEnvelopeSource& operator=(const ZstdEnvelopeSource&) = delete;

  bool started() const { return decoder_ != nullptr; }

  // Loops until there is output, an error or the real end, so a return of 0 can be taken as the
  // end of the text. A zstd call may consume input, such as a frame header, and produce nothing.
  Result<std::size_t> read(std::span<char> buffer) override {
    for (;;) {
      // Input is refilled when the last block is used up, since one block can expand into more
      // text than a single buffer holds.
      if (in_.pos == in_.size && !ended_) {
        auto got = stream_.read(crypto::MutableByteView(input_));
        if (!got) return Err(std::move(got).error());
        if (*got == 0) {
          // The decoder is still called after this with no new input, because it may hold text
          // that did not fit the previous buffer.
          ended_ = true;
        } else {
          in_ = ZSTD_inBuffer{input_.data(), *got, 0};
        }
      }
      ZSTD_outBuffer out{buffer.data(), buffer.size(), 0};
      const std::size_t consumed_before = in_.pos;
      const std::size_t rc = ZSTD_decompressStream(decoder_, &out, &in_);
      if (ZSTD_isError(rc)) return Err(std::string(ZSTD_getErrorName(rc)));
      // Only a call that made progress says where the frame stands.
      if (in_.pos != consumed_before || out.pos > 0) {
        frame_complete_ = rc == 0;
        if (frame_complete_) any_frame_ = true;
      }
      if (out.pos > 0) return out.pos;
      if (in_.pos == in_.size && ended_) {
        // A stream that stops inside a frame fails here, and so does an empty one, which never
        // completed a frame.
        if (!frame_complete_ || !any_frame_) return Err(std::string("incomplete zstd frame"));
        return std::size_t{0};
      }
    }
  }

 private:
  ByteSource& stream_;
  ZSTD_DStream* decoder_;
  std::vector<std::uint8_t> input_;
  // Points into input_ and keeps its position between reads, so input_ must not be resized.
  ZSTD_inBuffer in_{nullptr, 0, 0};
  bool ended_ = false;
  bool frame_complete_ = false;
  bool any_frame_ = false;
};

class EnvelopeChecks final : public records::EnvelopeVisitor {
 public:
  EnvelopeChecks(const records::NativeBundleManifest& manifest, ViewerEnvelopeRecords& out)
      : manifest_(manifest), out_(out) {}

  Status header(const records::NativeEnvelopeHeader& header) override {
    if (auto st = check_envelope_manifest(header, records::NativePayloadPurpose::viewer, manifest_);
        !st) {
      return st;
    }
    // Compares the announced topic count with the manifest before any record is accepted.
    if (header.expected_counts.topics != manifest_.topics.size()) {
      return Err("viewer envelope topic count does not match the package manifest");
    }
    auto registry = check_topic_registry(manifest_.topics);
    if (!registry) return Err(std::move(registry).error());
    registry_ = std::move(*registry);
    // trailer() dereferences this copy, so a header must have been accepted before the trailer
    // arrives.
    header_ = header;
    return {};
  }

  Status body_record(const records::NativeViewerRecord& record) override {
    switch (record.kind()) {
      case NativeViewerRecordKind::topic: {
        const auto& topic = std::get<records::NativeViewerTopic>(record.content);
        // Each kind is checked, then counted, then appended, so a rejected record never reaches
        // the caller's lists. Slots 0, 1 and 2 stand for topics, alarms and audits. Nothing here
        // adds to topics_seen_ directly; it is handed to check_viewer_topic for that.
        if (auto st = check_viewer_topic(topic, registry_, topics_seen_); !st) return st;
        if (auto st = count_envelope_record(counts_, 0); !st) return st;
        out_.topics.push_back(topic);
        return {};
      }
      case NativeViewerRecordKind::alarm: {
        const auto& alarm = std::get<records::NativeViewerAlarm>(record.content);
        // insert reports false for a sequence already seen. Alarms and audits keep separate sets,
        // so alarm 7 and audit 7 do not clash.
        const bool is_new = alarm_sequences_.insert(alarm.sequence).second;
        if (auto st = check_viewer_alarm(alarm, registry_, is_new); !st) return st;
        if (auto st = count_envelope_record(counts_, 1); !st) return st;
        out_.alarms.push_back(alarm);
        return {};
      }
      case NativeViewerRecordKind::audit: {
        const auto& audit = std::get<records::NativeViewerAudit>(record.content);
        const bool is_new = audit_sequences_.insert(audit.sequence).second;
        if (auto st = check_viewer_audit(audit, registry_, is_new); !st) return st;
        if (auto st = count_envelope_record(counts_, 2); !st) return st;
        out_.audits.push_back(audit);
        return {};
      }
      default: return {};
    }
  }

  Status trailer(const records::NativeEnvelopeTrailer& trailer) override {
    // The counts are settled first, then the topics seen are compared with the registry.
    if (auto st = check_envelope_trailer(*header_, counts_, trailer); !st) return st;
    return check_topics_complete(topics_seen_, registry_);
  }

  const records::NativeEnvelopeCounts& counts() const { return counts_; }

 private:
  const records::NativeBundleManifest& manifest_;
  ViewerEnvelopeRecords& out_;
  std::optional<records::NativeEnvelopeHeader> header_;
  TopicRegistry registry_;
  std::unordered_set<std::uint16_t> topics_seen_;
  std::unordered_set<std::uint64_t> alarm_sequences_;
  std::unordered_set<std::uint64_t> audit_sequences_;
  records::NativeEnvelopeCounts counts_;
};

}  // namespace

Result<records::NativeEnvelopeCounts> read_viewer_envelope(
    ByteSource& stream, const records::NativeBundleManifest& manifest,
    ViewerEnvelopeRecords& records) {
  ZstdEnvelopeSource text(stream);
  if (!text.started())
    return Err(std::string("start viewer envelope decompression: out of memory"));
  EnvelopeChecks checks(manifest, records);
  // The qualified name picks the framing function in the records namespace, not this one. The
  // parameter called `records` does not get in the way, because a name before :: is not looked up
  // among variables.
  if (auto st = records::read_viewer_envelope(text, checks); !st) return Err(st.error());
  std::uint8_t extra = 0;
  // Reads from the decrypted stream, not the decompressed text. A result of 0 proves the end was
  // reached, while 1 means data remains that the envelope did not use.
  auto got = stream.read(crypto::MutableByteView(&extra, 1));
  if (!got) return Err("finish authenticated native stream: " + got.error());
  if (*got != 0) return Err(std::string("native stream consumer did not reach authenticated EOF"));
  return checks.counts();
}

}  // namespace corvane::native
