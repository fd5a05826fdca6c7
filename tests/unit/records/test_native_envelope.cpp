// The viewer envelope: framing of its lines and the order of its records.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "records/native/envelope_reader.hpp"

namespace corvane::records {
namespace {

// Hands out the text in pieces of at most `piece` bytes; fails once `fail_at` bytes are out.
class MemorySource final : public EnvelopeByteSource {
 public:
  // With the default fail_at the failure branch is out of reach, because pos_ stops at the text's
  // size.
  explicit MemorySource(std::string text, std::size_t piece = 8192,
                        std::size_t fail_at = std::string::npos)
      : text_(std::move(text)), piece_(piece), fail_at_(fail_at) {}
  // At the end of the text n is 0, which is how the reader learns that there is no more. pos_
  // never passes the text's size, so the subtraction cannot wrap.
  Result<std::size_t> read(std::span<char> buffer) override {
    // Checked before copying, so a piece that crosses fail_at is still handed out whole and the
    // error comes on the next read.
    if (pos_ >= fail_at_) return Err("zstd: corrupted block");
    const std::size_t n = std::min({buffer.size(), piece_, text_.size() - pos_});
    std::memcpy(buffer.data(), text_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  std::string text_;
  std::size_t piece_;
  std::size_t fail_at_;
  std::size_t pos_ = 0;
};

// Notes the kinds in order; refuses a trailer when told to (the package checks).
class Notes final : public EnvelopeVisitor {
 public:
  std::string kinds;
  bool refuse_trailer = false;
  Status header(const NativeEnvelopeHeader& h) override {
    // Noted before the check, so a refused header still shows up in kinds. The trailer does the
    // same.
    kinds += "H";
    return h.format == "corvane-native" ? Status{} : Status(Err("bad header"));
  }
  Status body_record(const NativeViewerRecord& r) override {
    // Turns the kind's number into a letter: 1 is T for a topic, 2 is A for an alarm, 3 is U for
    // an audit. Reordering NativeViewerRecordKind would break this lookup.
    kinds += "TAU"[static_cast<int>(r.kind()) - 1];
    return {};
  }
  Status trailer(const NativeEnvelopeTrailer&) override {
    kinds += "E";
    return refuse_trailer ? Status(Err("counts differ")) : Status{};
  }
};

// The last count is the largest unsigned 64-bit value, so the reader must take the full range.
// This string has to stay above the ones that include it, since they are initialised in the order
// they are defined.
const std::string counts =
    R"({"topics":1,"alarms":0,"audits":0,"snapshots":0,"trend_status":0,"operations":0,"invalid_data":18446744073709551615})";
const std::string header =
    R"({"record":"header","data":{"format":"corvane-native","version":2,"bundle_id":"b","purpose":"viewer",)"
    R"("provenance":{"created_at":"c","source_alias":"s"},"expected_counts":)" +
    counts + "}}";
// The same header with its records given as arrays by position, and the purpose written as a
// one-key object instead of a plain string.
const std::string header_array =
    R"(["header",["corvane-native",2,"b",{"viewer":null},["c","s"],)" + counts + "]]";
// Here data comes before record, so the reader meets the content before it knows which kind it
// belongs to.
const std::string topic =
    R"({"data":{"topic_id":7,"alias":"T000007","viewer_name":"Supply","value_type":"f32"},"record":"topic"})";
const std::string alarm =
    R"(["alarm",{"sequence":1,"timestamp_epoch_ms":1,"state":"raised","level":"warning","label":"High"}])";
// The unknown key x ahead of the tag has to be skipped.
const std::string audit =
    R"({"x":[1],"record":"audit","data":{"sequence":1,"timestamp_epoch_ms":1,"action":"sign_in"}})";
const std::string trailer =
    R"({"record":"trailer","data":{"bundle_id":"b","purpose":"viewer","counts":)" + counts + "}}";

struct Sequence {
  std::string text;
  std::string error;  // "" when the envelope reads
  std::string kinds;  // what the visitor saw
};

TEST(NativeEnvelope, AcceptedAndRefusedSequences) {
  // Framing is checked first, then order, then content. After the trailer "not json" is reported
  // as an extra record without being parsed, but an empty line there is still a framing error. A
  // last line without its newline is refused and never reaches the visitor, hence H and not HE.
  // Blanks around a record are allowed, a carriage return before the newline is not. Columns count
  // within the line: topic is 100 characters, so the x after a space is at 102.
  const Sequence cases[] = {
      {header + "\n" + trailer + "\n", "", "HE"},
      {header_array + "\n" + topic + "\n" + alarm + "\n" + audit + "\n" + topic + "\n" + trailer +
           "\n",
       "", "HTAUTE"},
      {" \t" + header + " \t\n" + trailer + "\n", "", "HE"},
      {"", "viewer envelope is empty", ""},
      {topic + "\n" + trailer + "\n", "viewer envelope does not begin with a header", ""},
      {header + "\n" + topic + "\n", "viewer envelope has no trailer", "HT"},
      {header + "\n" + header + "\n", "viewer envelope contains a duplicate header", "H"},
      {header + "\n" + trailer + "\n" + topic + "\n",
       "viewer envelope contains records after its trailer", "HE"},
      {header + "\n" + trailer + "\nnot json\n",
       "viewer envelope contains records after its trailer", "HE"},
      {header + "\n" + trailer + "\n\n", "native envelope contains an unterminated or empty record",
       "HE"},
      {header + "\n" + trailer, "native envelope contains an unterminated or empty record", "H"},
      {header + "\r\n" + trailer + "\n", "native envelope contains an unterminated or empty record",
       ""},
      {header + "\n\n" + trailer + "\n", "native envelope contains an unterminated or empty record",
       "H"},
      {header + "\n" + R"({"record":"topic"})" + "\n",
       "parse viewer envelope record: missing field `data` at line 1 column 18", "H"},
      {header + "\n" + R"({"data":{}})" + "\n",
       "parse viewer envelope record: missing field `record` at line 1 column 11", "H"},
      {header + "\n" + R"({"record":"footer","data":{}})" + "\n",
       "parse viewer envelope record: unknown variant `footer`, expected one of `header`, `topic`, "
       "`alarm`, `audit`, `trailer` at line 1 column 18",
       "H"},
      {header + "\n" + R"({"record":"Header","data":{}})" + "\n",
       "parse viewer envelope record: unknown variant `Header`, expected one of `header`, `topic`, "
       "`alarm`, `audit`, `trailer` at line 1 column 18",
       "H"},
      {header + "\n" + R"({"record":1,"data":{}})" + "\n",
       "parse viewer envelope record: invalid type: integer `1`, expected variant identifier at "
       "line 1 column 11",
       "H"},
      {header + "\n" + R"({"record":"topic","record":"topic","data":{}})" + "\n",
       "parse viewer envelope record: duplicate field `record` at line 1 column 26", "H"},
      {header + "\n" + topic.substr(0, topic.size() - 1) + R"(,"data":{}})" + "\n",
       "parse viewer envelope record: duplicate field `data` at line 1 column 106", "H"},
      {header + "\n" + R"(["topic"])" + "\n",
       "parse viewer envelope record: invalid length 1, expected adjacently tagged enum "
       "NativeViewerRecord at line 1 column 9",
       "H"},
      {header + "\n" + R"(["trailer",{},1])" + "\n",
       "parse viewer envelope record: missing field `bundle_id` at line 1 column 13", "H"},
      {header + "\n" + alarm.substr(0, alarm.size() - 1) + ",1]\n",
       "parse viewer envelope record: trailing characters at line 1 column 98", "H"},
      {header + "\n" + R"("header")" + "\n",
       "parse viewer envelope record: invalid type: string \"header\", expected adjacently tagged "
       "enum NativeViewerRecord at line 1 column 8",
       "H"},
      {header + "\n" + topic + " x\n",
       "parse viewer envelope record: trailing characters at line 1 column 102", "H"},
      {R"({"record":"header","data":{"format":"x","version":70000}})"
       "\n",
       "parse viewer envelope record: invalid value: integer `70000`, expected u16 at line 1 "
       "column 55",
       ""},
      {R"({"record":"header","data":{"format":"x","format":"y"}})"
       "\n",
       "parse viewer envelope record: duplicate field `format` at line 1 column 48", ""},
      {R"(["header",["x",2,"b","viewer",["c","s"]]])"
       "\n",
       "parse viewer envelope record: invalid length 5, expected struct NativeEnvelopeHeader with "
       "6 "
       "elements at line 1 column 40",
       ""},
      {R"({"record":"header","data":{"format":"x","version":3,"bundle_id":"b","purpose":"viewer","provenance":{"created_at":"c","source_alias":"s"},"expected_counts":{"topics":-1}}})"
       "\n",
       "parse viewer envelope record: invalid value: integer `-1`, expected u64 at line 1 column "
       "168",
       ""},
      {R"({"record":"header","data":{"format":"x","version":3,"bundle_id":"b","purpose":"viewer","provenance":{"created_at":"c","source_alias":"s"},"expected_counts":)" +
           counts + "}}\n",
       "bad header", "H"},
  };
  for (const auto& c : cases) {
    // The result must not depend on how the bytes arrive. 8192 hands over as much as the buffer
    // takes, 1 splits every line at every byte, and 7 makes the pieces end at shifting places
    // within the lines.
    for (std::size_t piece : {std::size_t{8192}, std::size_t{1}, std::size_t{7}}) {
      MemorySource source(c.text, piece);
      Notes notes;
      auto st = read_viewer_envelope(source, notes);
      EXPECT_EQ(st ? std::string() : st.error(), c.error) << c.text << " piece " << piece;
      EXPECT_EQ(notes.kinds, c.kinds) << c.text;
    }
  }
}

TEST(NativeEnvelope, SourceErrorsAndTheCallersChecks) {
  // Two pieces of 16 bytes go out and the third read fails at byte 32. The header line is longer
  // than that, so no record is complete by then.
  MemorySource failing(header + "\n" + trailer + "\n", 16, 32);
  Notes notes;
  auto st = read_viewer_envelope(failing, notes);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "read native envelope record: zstd: corrupted block");

  MemorySource fine(header + "\n" + trailer + "\n");
  Notes refusing;
  refusing.refuse_trailer = true;
  st = read_viewer_envelope(fine, refusing);
  ASSERT_FALSE(st);
  // The visitor's own refusal comes back word for word, without the prefix that a source error
  // gets.
  EXPECT_EQ(st.error(), "counts differ");
}

TEST(NativeEnvelope, LineLimit) {
  // Spaces will do, because EnvelopeLineReader only splits lines and does not parse them. The
  // newline is not counted towards the limit.
  const std::string at_limit(native_envelope_line_limit, ' ');
  MemorySource exact(at_limit + "\n");
  EnvelopeLineReader lines(exact);
  auto line = lines.next();
  ASSERT_TRUE(line);
  // There are two layers to check: the outer one says whether reading worked, the inner one
  // whether there was a line. At the end of the input the outer succeeds and the inner is empty.
  ASSERT_TRUE(*line);
  EXPECT_EQ((*line)->size(), native_envelope_line_limit);
  auto end = lines.next();
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);

  // One space more than the limit, which is the smallest line that must be refused.
  MemorySource over(at_limit + " \n");
  EnvelopeLineReader too_long(over);
  auto refused = too_long.next();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "native envelope record exceeds the supported size limit");
}

TEST(NativeEnvelope, LinesAreWipedOnceReleased) {
  MemorySource source("secret-line\n");
  EnvelopeLineReader lines(source);
  auto line = lines.next();
  ASSERT_TRUE(line && *line);
  // The address and length are saved now because the next call to next() releases the line, and
  // the last check looks at the same 11 bytes afterwards.
  const char* bytes = (*line)->data();
  const std::size_t size = (*line)->size();
  EXPECT_EQ(std::string(bytes, size), "secret-line");
  auto end = lines.next();  // releases the line; the buffer keeps its storage
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
  EXPECT_EQ(std::string(bytes, size), std::string(size, '\0'));
}

TEST(NativeEnvelope, OrderStateMachine) {
  using K = NativeViewerRecordKind;
  EnvelopeOrder order;
  // A failed finish() leaves the state as it was: the header is still accepted next, and later the
  // trailer after a second early call.
  EXPECT_EQ(order.finish().error(), "viewer envelope is empty");
  EXPECT_TRUE(order.accept(K::header));
  EXPECT_EQ(order.state(), EnvelopeOrder::State::body);
  // Topics, alarms and audits may come in any order and repeat, since only the header and trailer
  // have fixed places.
  for (K k : {K::topic, K::alarm, K::audit, K::alarm}) EXPECT_TRUE(order.accept(k));
  EXPECT_EQ(order.finish().error(), "viewer envelope has no trailer");
  EXPECT_TRUE(order.accept(K::trailer));
  EXPECT_TRUE(order.finish());
  // This refusal needs no record kind, only the fact that another line follows, so a line after
  // the trailer can be refused unparsed.
  EXPECT_EQ(order.line_ahead().error(), "viewer envelope contains records after its trailer");
}

}  // namespace
}  // namespace corvane::records
