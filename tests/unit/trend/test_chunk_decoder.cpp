/*
 * Checks the chunk decoder against bytes built by hand: tables of good and broken bodies are
 * decoded plain and inside gzip and zstd, and the points or the error must match. The table of
 * good bodies also seeds the random-damage test at the end, and the table of failures serves two
 * tests, so a new row is picked up by both users. The rows share one rule: a sparse record that
 * ends early just ends the chunk, while a bad status, an overlong varint or a broken header fails
 * it as a whole. Separate tests cover the choice of wrapping by name, cut and joined compressed
 * streams, and the limits on memory and decompressed size.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "trend/chunk_decoder.hpp"
#include "trend/chunk_reader.hpp"
#include "unit/trend/chunk_encoder.hpp"

namespace corvane::trend {
namespace {

using testing::Bytes;
using testing::ChunkEncoder;

// A decoded point in the form the tables write it: a point with a status other than 0 has no
// value.
struct Point {
  std::int64_t timestamp_ms;
  std::optional<float> value;
  std::uint8_t status = 0;
  // Values compare by their bits, so that NaN points of damaged chunks compare too.
  friend bool operator==(const Point& a, const Point& b) {
    // Float comparison would call two equal NaNs different and 0.0 and -0.0 the same; comparing
    // bits avoids both.
    const auto bits = [](const std::optional<float>& v) {
      return v ? std::optional<std::uint32_t>(std::bit_cast<std::uint32_t>(*v)) : std::nullopt;
    };
    return a.timestamp_ms == b.timestamp_ms && a.status == b.status &&
           bits(a.value) == bits(b.value);
  }
};

std::vector<Point> points_of(const TrendChunk& chunk) {
  std::vector<Point> out;
  for (const auto& p : chunk.points) {
    // Every test that converts points also checks this rule of the decoder: a value is present
    // exactly when the status is 0.
    EXPECT_EQ(p.has_value, p.status == 0);
    out.push_back(
        {p.timestamp_ms, p.has_value ? std::optional<float>(p.value) : std::nullopt, p.status});
  }
  return out;
}

// Each wrapping with the file name that selects it.
struct Wrapping {
  const char* name;
  Bytes (*wrap)(const Bytes&);
};
// Tests that need real compression skip the first entry by its ".bin" ending, so a new plain entry
// should end the same way. The lambdas capture nothing, which is what lets them convert to the
// function pointer.
const Wrapping k_wrappings[] = {
    {"day/topic_3.bin", [](const Bytes& b) { return b; }},
    {"day/topic_3.bin.gz", [](const Bytes& b) { return testing::gzip(b); }},
    {"day/topic_3.bin.zst", [](const Bytes& b) { return testing::zstd(b); }},
};

// Takes the name and the bytes from the same wrapping, since the decoder picks the decompressor
// from the name.
ChunkResult<TrendChunk> decode(const Wrapping& wrapping, const Bytes& plain) {
  return decode_qdrm_chunk(wrapping.name, wrapping.wrap(plain));
}

struct BodyCase {
  const char* what;
  Bytes plain;
  std::vector<Point> points;
};

// Whole chunks that decode, each checked through every wrapping.
std::vector<BodyCase> body_cases() {
  // Encoding 2 in the header selects the dense layout; the other encodings used here, 0, 1 and 3,
  // are read as sparse records.
  std::vector<BodyCase> cases;
  cases.push_back(
      {"sparse header only, any record count", ChunkEncoder().header(0, 3, 1000, 999).bytes(), {}});
  // The count of 1 does not stop the sparse reader: all four records come back, and the input's
  // end finishes the chunk.
  cases.push_back({"sparse values and statuses, more records than the count",
                   ChunkEncoder()
                       .header(1, 3, 1'700'000'000'000, 1)
                       .sparse_value(0, 21.5f)
                       .sparse_status(250, 3)
                       .sparse_status(300, 1)
                       .sparse_value(1000, -2.25f)
                       .bytes(),
                   {{1'700'000'000'000, 21.5f, 0},
                    {1'700'000'000'250, std::nullopt, 3},
                    {1'700'000'000'300, std::nullopt, 1},
                    {1'700'000'001'000, -2.25f, 0}}});
  // With base 10, offsets 5 and 2 give 15 and 12; adding to the previous record would give 17.
  // Timestamps may therefore run backwards.
  cases.push_back({"sparse offsets count from the base, not from the previous record",
                   ChunkEncoder().header(3, 3, 10, 2).sparse_value(5, 1).sparse_value(2, 2).bytes(),
                   {{15, 1.0f, 0}, {12, 2.0f, 0}}});
  cases.push_back(
      {"sparse value cut short ends the chunk before it",
       [] {
         auto bytes =
             ChunkEncoder().header(0, 3, 0, 0).sparse_value(1, 1).sparse_value(2, 2).bytes();
         // Each record is 6 bytes: offset, status and a four-byte float. Dropping two leaves the
         // second record with half its float, so it is discarded and the first point stays.
         bytes.resize(bytes.size() - 2);
         return bytes;
       }(),
       {{1, 1.0f, 0}}});
  // The byte 0x80 promises another varint byte that is not there. Inside a sparse record this
  // counts as the end of the chunk, although the varint reader itself reports it as an error.
  cases.push_back({"sparse record cut inside its offset varint",
                   ChunkEncoder().header(0, 3, 0, 0).sparse_value(1, 1).u8(0x80).bytes(),
                   {{1, 1.0f, 0}}});
  cases.push_back({"sparse record cut before its status byte",
                   ChunkEncoder().header(0, 3, 0, 0).sparse_status(1, 5).uvarint(9).bytes(),
                   {{1, std::nullopt, 5}}});
  // The raw values add up before scaling: 10, 11 and 13 times 0.5 give 5.0, 5.5 and 6.5.
  // Timestamps start at base plus first delta and grow by the interval.
  cases.push_back({"dense with interval: points step from the first",
                   ChunkEncoder()
                       .header(2, 7, 0, 3)
                       .dense_header(500, 1000, 0.5f, 10)
                       .zigzag(1)
                       .zigzag(2)
                       .bytes(),
                   {{500, 5.0f, 0}, {1500, 5.5f, 0}, {2500, 6.5f, 0}}});
  // Offsets here count from the base of 1000, giving 1040 and then 1020, while the raw values
  // still accumulate: -3, then -7, then 3.
  cases.push_back({"dense without interval: each point carries its own offset",
                   ChunkEncoder()
                       .header(2, 7, 1000, 3)
                       .dense_header(5, 0, 1.0f, -3)
                       .uvarint(40)
                       .zigzag(-4)
                       .uvarint(20)
                       .zigzag(10)
                       .bytes(),
                   {{1005, -3.0f, 0}, {1040, -7.0f, 0}, {1020, 3.0f, 0}}});
  // The dense header carries a first point of its own, yet a count of 0 suppresses even that one.
  cases.push_back({"dense record count 0 gives no points",
                   ChunkEncoder().header(2, 7, 0, 0).dense_header(1, 1, 1.0f, 1).bytes(),
                   {}});
  // The first point from the dense header uses up the count, so the bytes after it are not read as
  // deltas.
  cases.push_back(
      {"dense record count 1 ignores further bytes",
       ChunkEncoder().header(2, 7, 0, 1).dense_header(9, 1, 2.0f, 4).raw("junk").bytes(),
       {{9, 8.0f, 0}}});
  // Of the 100 points promised, the header gives one and the first delta another; the cut second
  // delta ends the chunk without an error.
  cases.push_back(
      {"dense input ending before the record count keeps the points so far",
       ChunkEncoder().header(2, 7, 0, 100).dense_header(0, 10, 1.0f, 0).zigzag(1).u8(0x80).bytes(),
       {{0, 0.0f, 0}, {10, 1.0f, 0}}});
  // Both sums pass their maximum by one and land on the minimum, so the decoder has to add without
  // signed overflow. The first value reads 2147483648 because a float cannot hold 2147483647 and
  // rounds up.
  cases.push_back({"dense raw values and timestamps wrap",
                   ChunkEncoder()
                       .header(2, 7, std::numeric_limits<std::int64_t>::max(), 2)
                       .dense_header(0, 1, 1.0f, std::numeric_limits<std::int32_t>::max())
                       .zigzag(1)
                       .bytes(),
                   {{std::numeric_limits<std::int64_t>::max(), 2147483648.0f, 0},
                    {std::numeric_limits<std::int64_t>::min(), -2147483648.0f, 0}}});
  // The scale is above zero, if barely, so the check on it must not demand a normal number. Times
  // raw value 1 it must come out unchanged.
  cases.push_back({"dense smallest subnormal scale is accepted",
                   ChunkEncoder()
                       .header(2, 7, 0, 1)
                       .dense_header(0, 1, std::numeric_limits<float>::denorm_min(), 1)
                       .bytes(),
                   {{0, std::numeric_limits<float>::denorm_min(), 0}}});
  // Nine bytes of 0xff fill 63 bits and the tenth adds bit 63, so the offset is all ones. Added to
  // base 0 as a signed timestamp this is -1.
  cases.push_back({"ten-byte varint: of the tenth byte only bit 0 counts",
                   ChunkEncoder()
                       .header(0, 3, 0, 0)
                       .raw("\xff\xff\xff\xff\xff\xff\xff\xff\xff\x7f")
                       .u8(2)
                       .bytes(),
                   {{-1, std::nullopt, 2}}});
  return cases;
}

TEST(ChunkDecoder, BodiesDecodeAlikeThroughEveryWrapping) {
  for (const auto& c : body_cases()) {
    for (const auto& wrapping : k_wrappings) {
      SCOPED_TRACE(std::string(c.what) + " / " + wrapping.name);
      auto chunk = decode(wrapping, c.plain);
      // Stops at the first body that fails to decode, because the next line needs the chunk.
      ASSERT_TRUE(chunk) << chunk.error().message;
      EXPECT_EQ(points_of(*chunk), c.points);
    }
  }
}

TEST(ChunkDecoder, HeaderFieldsAreKeptAsRead) {
  // The values have their top bits set and differing bytes, so a swapped byte order or a sign
  // extension would show. Encoding 9 is accepted and kept, and with no bytes after the header it
  // gives no points.
  const auto bytes = ChunkEncoder().header(9, 0xBEEF, -86'400'000, 0xDEADBEEF, 0xA5).bytes();
  auto chunk = decode_qdrm_chunk("c.bin", bytes);
  ASSERT_TRUE(chunk);
  EXPECT_EQ(chunk->encoding, 9);
  EXPECT_EQ(chunk->topic_id, 0xBEEF);
  EXPECT_EQ(chunk->flags, 0xA5);
  EXPECT_EQ(chunk->base_epoch_ms, -86'400'000);
  EXPECT_EQ(chunk->record_count, 0xDEADBEEFu);
  EXPECT_TRUE(chunk->points.empty());
}

// Unlike a dense scale, a sparse value may be NaN or infinite, and nothing normalises it.
TEST(ChunkDecoder, SparseValuesAreTakenAsStored) {
  constexpr float values[] = {std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(), -0.0f};
  ChunkEncoder encoder;
  encoder.header(0, 1, 0, 3);
  // All three records share offset 1; repeated timestamps are neither merged nor rejected.
  for (float v : values) encoder.sparse_value(1, v);
  auto chunk = decode_qdrm_chunk("c.bin", encoder.bytes());
  ASSERT_TRUE(chunk);
  ASSERT_EQ(chunk->points.size(), 3u);
  EXPECT_TRUE(std::isnan(chunk->points[0].value));
  EXPECT_EQ(chunk->points[1].value, std::numeric_limits<float>::infinity());
  // The sign has to be tested by itself, since -0.0 compares equal to 0.0.
  EXPECT_TRUE(std::signbit(chunk->points[2].value));
}

struct FailureCase {
  const char* what;
  Bytes plain;
  ChunkErrorKind kind;
  const char* message;
};

std::vector<FailureCase> failure_cases() {
  using K = ChunkErrorKind;
  // Static because the returned cases keep a pointer to this array after the function has ended.
  static constexpr char short_read[] = "failed to fill whole buffer";
  // Returns a fresh encoder by value at each call, so the bytes one row appends do not reach
  // another.
  const auto dense = [](std::uint32_t count) { return ChunkEncoder().header(2, 7, 0, count); };
  // Ten bytes that all announce a further one. A 64-bit varint has at most ten, so the tenth is
  // already an error, whatever follows.
  const auto too_long = "\xff\xff\xff\xff\xff\xff\xff\xff\xff\x80";
  // "QDRX" is four bytes long yet fails on its magic, so the magic is judged before the rest of
  // the header is read. In a dense header, input that ends right before the first delta or the
  // interval is named after that field, while an end inside a field gives the general short-read
  // message. The bad scale with count 0 shows that the scale is checked even when no points are
  // wanted.
  std::vector<FailureCase> cases = {
      {"empty input", {}, K::unexpected_end, short_read},
      {"three bytes", ChunkEncoder().raw("QDR").bytes(), K::unexpected_end, short_read},
      {"wrong magic", ChunkEncoder().raw("QDRX").bytes(), K::invalid_data, "invalid QDRM magic"},
      {"wrong magic before a full header",
       ChunkEncoder().raw("qdrm").u8(0).u16(0).u8(0).i64(0).u32(0).bytes(), K::invalid_data,
       "invalid QDRM magic"},
      {"status above 5 after valid records",
       ChunkEncoder().header(0, 1, 0, 0).sparse_value(1, 1).sparse_status(2, 7).bytes(),
       K::invalid_data, "invalid status byte"},
      {"status 6, the first above 5", ChunkEncoder().header(0, 1, 0, 0).sparse_status(2, 6).bytes(),
       K::invalid_data, "invalid status byte"},
      {"varint too long in a record", ChunkEncoder().header(0, 1, 0, 0).raw(too_long).bytes(),
       K::invalid_data, "uvarint is too long"},
      {"dense: no marker", dense(1).bytes(), K::unexpected_end, short_read},
      {"dense: marker 2", dense(1).u8(2).bytes(), K::invalid_data,
       "unsupported dense chunk encoding"},
      {"dense: no first delta", dense(1).u8(1).bytes(), K::unexpected_end,
       "first dense timestamp delta"},
      {"dense: first delta cut", dense(1).u8(1).u8(0x81).bytes(), K::unexpected_end, short_read},
      {"dense: no interval", dense(1).u8(1).uvarint(1).bytes(), K::unexpected_end,
       "dense interval"},
      {"dense: interval too long", dense(1).u8(1).uvarint(1).raw(too_long).bytes(), K::invalid_data,
       "uvarint is too long"},
      {"dense: scale cut", dense(1).u8(1).uvarint(1).uvarint(1).u8(0).u8(0).bytes(),
       K::unexpected_end, short_read},
      {"dense: first raw cut", dense(1).u8(1).uvarint(1).uvarint(1).f32(1).u8(0).bytes(),
       K::unexpected_end, short_read},
      {"dense: bad scale with record count 0",
       ChunkEncoder().header(2, 7, 0, 0).dense_header(0, 1, 0.0f, 0).bytes(), K::invalid_data,
       "invalid dense scale"},
  };
  // The count of 3 and the two deltas fit together, so the scale is the sole reason to fail.
  // Negative zero equals zero, and NaN fails every ordering comparison, so a check for "not above
  // zero" has to be written with both in mind.
  for (float scale : {-0.0f, 0.0f, -1.0f, std::numeric_limits<float>::infinity(),
                      std::numeric_limits<float>::quiet_NaN()}) {
    cases.push_back({"dense: scale not above zero or not finite",
                     dense(3).dense_header(0, 1, scale, 0).zigzag(1).zigzag(1).bytes(),
                     K::invalid_data, "invalid dense scale"});
  }
  // A full header is 20 bytes: magic 4, encoding 1, topic 2, flags 1, base 8 and count 4. Dropping
  // one cuts the count.
  auto raw19 = ChunkEncoder().header(0, 1, 0, 0).bytes();
  raw19.pop_back();
  cases.push_back({"header of 19 bytes", raw19, K::unexpected_end, short_read});
  return cases;
}

TEST(ChunkDecoder, FailuresCarryTheirKindAndMessage) {
  for (const auto& c : failure_cases()) {
    SCOPED_TRACE(c.what);
    auto chunk = decode_qdrm_chunk("c.bin", c.plain);
    ASSERT_FALSE(chunk);
    // Kind and message are compared together, so rewording an error in the decoder breaks this
    // test.
    EXPECT_EQ(chunk.error(), (ChunkError{c.kind, c.message}));
  }
}

// A complete compressed stream around a malformed chunk must not change what the decoder says
// about it.
TEST(ChunkDecoder, FormatFailuresAreTheSameInsideAWrapping) {
  for (const auto& c : failure_cases()) {
    if (c.kind != ChunkErrorKind::invalid_data) continue;  // early ends: see below
    for (const auto& wrapping : k_wrappings) {
      SCOPED_TRACE(std::string(c.what) + " / " + wrapping.name);
      auto chunk = decode(wrapping, c.plain);
      ASSERT_FALSE(chunk);
      EXPECT_EQ(chunk.error().message, c.message);
    }
  }
}

TEST(ChunkDecoder, CutWrappedStreams) {
  // The chunk is 38 bytes before compression: a header of 20 and three records of 6.
  const auto plain = ChunkEncoder()
                         .header(0, 1, 0, 0)
                         .sparse_value(1, 1)
                         .sparse_value(2, 2)
                         .sparse_value(3, 3)
                         .bytes();
  for (const auto& wrapping : k_wrappings) {
    if (std::string_view(wrapping.name).ends_with(".bin")) continue;
    SCOPED_TRACE(wrapping.name);
    const Bytes whole = wrapping.wrap(plain);
    // Cut inside the compressed records: the points completed so far, nothing broken.
    for (std::size_t keep = whole.size() - 1; keep + 12 > whole.size(); --keep) {
      // The loop drops from 1 to 11 bytes off the end. For gzip, the first 8 of those are its
      // checksum and length trailer, so small cuts leave the compressed records whole.
      auto chunk = decode_qdrm_chunk(wrapping.name, Bytes(whole.begin(), whole.begin() + keep));
      // Both outcomes are accepted, as it depends on how much the decompressor hands over before
      // it notices the cut. What must not happen is a cut reported as invalid data.
      if (chunk) {
        EXPECT_LE(chunk->points.size(), 3u);
      } else {
        EXPECT_EQ(chunk.error().kind, ChunkErrorKind::unexpected_end) << chunk.error().message;
      }
    }
    // Cut inside the header: fails as an early end, in the decompressor's words.
    const Bytes header_only = wrapping.wrap(ChunkEncoder().raw("QDRM").u8(0).bytes());
    // This stream is complete but unpacks to 5 bytes, so the chunk header is what runs short and
    // the decoder's own message is expected.
    auto chunk = decode_qdrm_chunk(wrapping.name, header_only);
    ASSERT_FALSE(chunk);
    EXPECT_EQ(chunk.error().kind, ChunkErrorKind::unexpected_end);
    EXPECT_EQ(chunk.error().message, "failed to fill whole buffer");
    // Eight bytes do not even cover gzip's ten-byte header. Here the compressed stream itself
    // breaks off, which has to be told apart by its message though the kind is the same.
    auto cut = decode_qdrm_chunk(wrapping.name, Bytes(whole.begin(), whole.begin() + 8));
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().kind, ChunkErrorKind::unexpected_end);
    EXPECT_NE(cut.error().message, "failed to fill whole buffer");
  }
}

TEST(ChunkDecoder, WrappedStreamMayHoldSeveralMembersOrFrames) {
  const auto first = ChunkEncoder().header(0, 1, 0, 0).sparse_value(1, 1).bytes();
  // Records without a header: the second member continues the first one's chunk and does not start
  // a new one.
  const auto second = ChunkEncoder().sparse_value(2, 2).bytes();
  for (const auto& wrapping : k_wrappings) {
    if (std::string_view(wrapping.name).ends_with(".bin")) continue;
    SCOPED_TRACE(wrapping.name);
    Bytes joined = wrapping.wrap(first);
    const Bytes tail = wrapping.wrap(second);
    joined.insert(joined.end(), tail.begin(), tail.end());
    auto chunk = decode_qdrm_chunk(wrapping.name, joined);
    ASSERT_TRUE(chunk) << chunk.error().message;
    // A reader that stopped at the end of the first member or frame would return just the first
    // point.
    EXPECT_EQ(points_of(*chunk), (std::vector<Point>{{1, 1.0f, 0}, {2, 2.0f, 0}}));
  }
}

TEST(ChunkDecoder, CorruptCompressedBytesFailAsInvalidData) {
  const auto plain = ChunkEncoder().header(0, 1, 0, 0).sparse_value(1, 1).bytes();
  for (const auto& wrapping : k_wrappings) {
    if (std::string_view(wrapping.name).ends_with(".bin")) continue;
    Bytes bytes = wrapping.wrap(plain);
    // Flipping every bit guarantees a different byte, so the stream is refused before any chunk
    // byte comes out.
    bytes[0] ^= 0xff;  // the magic of the gzip member or zstd frame
    auto chunk = decode_qdrm_chunk(wrapping.name, bytes);
    ASSERT_FALSE(chunk) << wrapping.name;
    EXPECT_EQ(chunk.error().kind, ChunkErrorKind::invalid_data);
    // The wording is left open here; it just must not be empty.
    EXPECT_FALSE(chunk.error().message.empty());
  }
}

TEST(ChunkDecoder, WrappingIsChosenByTheFileNameAlone) {
  // The ending is matched in lower case and on the last path component, so "data.gz/topic_3.bin"
  // is plain. A name that is not valid UTF-8, such as one with the byte 0xff, counts as plain even
  // with a matching ending, while the accented name in valid UTF-8 keeps its wrapping.
  const struct {
    std::string name;
    ChunkWrapping wrapping;
  } cases[] = {
      {"topic_3.bin.gz", ChunkWrapping::gzip},
      {"2024-05-01/topic_3.bin.zst", ChunkWrapping::zstd},
      {"anything.gz", ChunkWrapping::gzip},
      {"topic_3.bin.GZ", ChunkWrapping::plain},
      {"topic_3.bin.ZST", ChunkWrapping::plain},
      {"data.gz/topic_3.bin", ChunkWrapping::plain},
      {"data.zst/", ChunkWrapping::plain},
      {"", ChunkWrapping::plain},
      {"bad\xff name.gz", ChunkWrapping::plain},
      {"t\xc3\xa9st.zst", ChunkWrapping::zstd},
  };
  for (const auto& c : cases) EXPECT_EQ(chunk_wrapping(c.name), c.wrapping) << c.name;
  // A plain name reads zstd bytes as they are: not a chunk.
  auto chunk = decode_qdrm_chunk("topic_3.bin.ZST",
                                 testing::zstd(ChunkEncoder().header(0, 1, 0, 0).bytes()));
  ASSERT_FALSE(chunk);
  EXPECT_EQ(chunk.error().message, "invalid QDRM magic");
}

TEST(ChunkDecoder, RecordCountCannotReserveMoreThanTheInputHolds) {
  // The header claims over four billion points, but the whole input is 31 bytes and holds one.
  const auto plain = ChunkEncoder().header(2, 1, 0, 0xFFFFFFFF).dense_header(0, 1, 1, 0).bytes();
  auto chunk = decode_qdrm_chunk("c.bin", plain);
  ASSERT_TRUE(chunk);
  EXPECT_EQ(chunk->points.size(), 1u);
  // For plain input the size is known, so the reservation can be held to the number of input
  // bytes.
  EXPECT_LE(chunk->points.capacity(), plain.size());
  auto wrapped = decode_qdrm_chunk("c.bin.zst", testing::zstd(plain));
  ASSERT_TRUE(wrapped);
  EXPECT_EQ(wrapped->points.size(), 1u);
  // The compressed size says little about the unpacked size, so a fixed ceiling of 1,048,576
  // points applies instead.
  EXPECT_LE(wrapped->points.capacity(), std::size_t{1} << 20);
}

TEST(ChunkDecoder, DecompressedSizeIsCapped) {
  // Zeros decode as sparse records of offset 0 and status 0 with value 0: a tiny compressed
  // file that would otherwise unfold into millions of points.
  Bytes plain = ChunkEncoder().header(0, 1, 0, 0).bytes();
  // One byte above the limit, the smallest size that must be refused.
  plain.resize(k_max_chunk_bytes + 1, 0);
  const Bytes bomb = testing::zstd(plain, 1);
  // Makes sure the input itself is small, so the failure below can come from the unpacked size
  // alone.
  ASSERT_LT(bomb.size(), 64u * 1024);
  auto chunk = decode_qdrm_chunk("bomb.bin.zst", bomb);
  ASSERT_FALSE(chunk);
  // Going over the limit fails the whole chunk; the points decoded up to there are not returned.
  EXPECT_EQ(chunk.error().kind, ChunkErrorKind::invalid_data);
  EXPECT_NE(chunk.error().message.find("larger than"), std::string::npos);
}

TEST(ChunkReader, UvarintEdges) {
  // No value and no error together mean a clean end: the input stopped before a varint began.
  // Stopping inside one, as with a lone 0x80, is an error. In the row ending with 0x7f, the tenth
  // byte gives just its lowest bit, which is bit 63.
  const struct {
    Bytes bytes;
    std::optional<std::uint64_t> value;
    const char* error;
  } cases[] = {
      {{}, std::nullopt, nullptr},
      {{0x00}, 0, nullptr},
      {{0x7f}, 127, nullptr},
      {{0x80, 0x01}, 128, nullptr},
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}, ~std::uint64_t{0}, nullptr},
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x7f},
       std::uint64_t{1} << 63,
       nullptr},
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80},
       std::nullopt,
       "uvarint is too long"},
      {{0x80}, std::nullopt, "failed to fill whole buffer"},
  };
  for (const auto& c : cases) {
    // Both the in-window fast path (padded) and the byte-by-byte path at the input's end.
    for (bool padded : {false, true}) {
      Bytes bytes = c.bytes;
      // Twelve zeros leave more room than the longest varint of ten bytes needs. Empty and failing
      // inputs stay unpadded, because zeros would turn the empty one into the value 0 and complete
      // the lone 0x80.
      if (padded && !bytes.empty() && c.error == nullptr) bytes.resize(bytes.size() + 12, 0);
      auto source = make_chunk_source(ChunkWrapping::plain, bytes);
      ChunkByteReader reader(*source);
      auto value = read_uvarint(reader);
      if (c.error) {
        ASSERT_FALSE(value);
        EXPECT_EQ(value.error().message, c.error);
      } else {
        ASSERT_TRUE(value) << value.error().message;
        EXPECT_EQ(*value, c.value);
      }
    }
  }
}

// Random damage to valid chunks: the decoder never crashes or over-reads (the sanitizer
// builds check that), and a damaged chunk decodes the same whether it comes plain, gzip or
// zstd, since all three hand the decoder the same bytes.
TEST(ChunkDecoder, MutatedChunksDecodeAlikeInEveryWrapping) {
  // The fixed seed makes each run repeat the same damage, so a round number in a failure message
  // is enough to find the bytes again.
  std::mt19937 random(20240501);
  const auto seeds = body_cases();
  for (int round = 0; round < 1500; ++round) {
    Bytes bytes = seeds[random() % seeds.size()].plain;
    const int edits = 1 + static_cast<int>(random() % 4);
    // An earlier edit may have cut the chunk to nothing, and the modulo below would then divide by
    // zero.
    for (int e = 0; e < edits && !bytes.empty(); ++e) {
      const std::size_t at = random() % bytes.size();
      // The four edits are a flipped bit, an overwritten byte, a cut at the position and an
      // inserted byte. The last two shift or remove what follows, which also reaches the early-end
      // paths.
      switch (random() % 4) {
        case 0: bytes[at] ^= static_cast<std::uint8_t>(1u << (random() % 8)); break;
        case 1: bytes[at] = static_cast<std::uint8_t>(random()); break;
        case 2: bytes.resize(at); break;
        default: bytes.insert(bytes.begin() + at, static_cast<std::uint8_t>(random())); break;
      }
    }
    auto plain = decode_qdrm_chunk("m.bin", bytes);
    if (plain) {
      // No more points than the bytes can hold, whatever the header claims.
      ASSERT_LE(plain->points.size(), bytes.size());
    }
    for (const auto& wrapping : k_wrappings) {
      auto wrapped = decode(wrapping, bytes);
      // Damage is done before wrapping, so the compressed streams are complete and even early ends
      // must give the same result as in the plain chunk.
      ASSERT_EQ(plain.has_value(), wrapped.has_value()) << "round " << round;
      if (plain) {
        // Damaged floats may be NaN, which is why this relies on the bitwise comparison of points.
        ASSERT_EQ(points_of(*plain), points_of(*wrapped)) << "round " << round;
      } else {
        ASSERT_EQ(plain.error(), wrapped.error()) << "round " << round;
      }
    }
  }
}

}  // namespace
}  // namespace corvane::trend
