/*
 * Translates MQTT 3.1.1 packets between the Packet variant and their bytes. Encoding takes two
 * visits: RemainingLength computes the body size, which the fixed header must state up front, and
 * Encoder then writes header and body through Writer. Decoding first reads the fixed header,
 * checks the size limit and waits for the whole packet, then gives a Reader over exactly one body
 * to the decoder for its type. Incomplete input yields an empty optional and bad input an error
 * text, so a caller can retry with more bytes in the first case. RemainingLength and Encoder must
 * be changed together, or the stated length no longer matches the bytes written.
 */
#include "mqtt/packet.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/crypto/secure_bytes.hpp"

namespace corvane::mqtt {

namespace {

// These values fill the high four bits of a packet's first byte; the low four bits hold its flags.
enum PacketType : std::uint8_t {
  connect_type = 1,
  connack_type = 2,
  publish_type = 3,
  puback_type = 4,
  pubrec_type = 5,
  pubrel_type = 6,
  pubcomp_type = 7,
  subscribe_type = 8,
  suback_type = 9,
  unsubscribe_type = 10,
  unsuback_type = 11,
  pingreq_type = 12,
  pingresp_type = 13,
  disconnect_type = 14,
};

// Each length byte carries seven bits, so the limits are powers of 128: 127 takes one byte, 128
// takes two and 16,384 takes three. The result must agree with the number of bytes Writer::header
// produces.
std::size_t length_field_size(std::size_t remaining) {
  if (remaining < 128) return 1;
  if (remaining < 16'384) return 2;
  if (remaining < 2'097'152) return 3;
  return 4;
}

// A string on the wire is preceded by its length in two bytes.
std::size_t string_size(std::string_view s) { return 2 + s.size(); }

// Remaining length of each packet kind: everything after the fixed header.
struct RemainingLength {
  std::size_t operator()(const Connect& p) const {
    // The 10 fixed bytes are the prefixed name "MQTT" (6), the level (1), the flags (1) and the
    // keep-alive (2).
    std::size_t n = 10 + string_size(p.client_id);
    if (p.user_name) n += string_size(*p.user_name);
    if (p.password) n += string_size(*p.password);
    return n;
  }
  std::size_t operator()(const ConnAck&) const { return 2; }
  std::size_t operator()(const Publish& p) const {
    // The packet id is present only above QoS 0. A topic of 3 bytes with a payload of 5 gives 10
    // at QoS 0 and 12 at QoS 1. The payload has no length prefix.
    return string_size(p.topic) + (p.qos == QoS::at_most_once ? 0 : 2) + p.payload.size();
  }
  std::size_t operator()(const PubAck&) const { return 2; }
  std::size_t operator()(const PubRec&) const { return 2; }
  std::size_t operator()(const PubRel&) const { return 2; }
  std::size_t operator()(const PubComp&) const { return 2; }
  std::size_t operator()(const Subscribe& p) const {
    std::size_t n = 2;
    // The extra byte per filter is its requested QoS.
    for (const auto& f : p.filters) n += string_size(f.filter) + 1;
    return n;
  }
  std::size_t operator()(const SubAck& p) const { return 2 + p.return_codes.size(); }
  std::size_t operator()(const Unsubscribe& p) const {
    std::size_t n = 2;
    for (const auto& t : p.topics) n += string_size(t);
    return n;
  }
  std::size_t operator()(const UnsubAck&) const { return 2; }
  std::size_t operator()(const PingReq&) const { return 0; }
  std::size_t operator()(const PingResp&) const { return 0; }
  std::size_t operator()(const Disconnect&) const { return 0; }
};

// Appends wire primitives to the caller's string. What the string already holds stays, so several
// packets can be gathered in one buffer. The Writer keeps a reference, so the string must outlive
// it.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}
  void byte(std::uint8_t b) { out_.push_back(static_cast<char>(b)); }
  // The high byte goes first, as Reader::u16 expects: 0x1234 becomes 0x12, 0x34.
  void u16(std::uint16_t v) {
    byte(static_cast<std::uint8_t>(v >> 8));
    byte(static_cast<std::uint8_t>(v & 0xff));
  }
  void string(std::string_view s) {
    u16(static_cast<std::uint16_t>(s.size()));
    out_.append(s);
  }
  void raw(std::string_view s) { out_.append(s); }
  void header(std::uint8_t type, std::uint8_t flags, std::size_t remaining) {
    byte(static_cast<std::uint8_t>(type << 4 | flags));
    // Writes seven bits at a time, lowest first, with the top bit set while more follow. For 321,
    // the first digit is 65 with 2 left over, so the bytes are 0xc1, 0x02. The test comes last so
    // that a length of 0 still writes its one byte.
    do {
      auto digit = static_cast<std::uint8_t>(remaining % 128);
      remaining /= 128;
      if (remaining > 0) digit |= 0x80;
      byte(digit);
    } while (remaining > 0);
  }

 private:
  std::string& out_;
};

// Writes one packet, header first. The value of remaining must come from RemainingLength for the
// same packet, since it goes into the header before any of the body is written.
struct Encoder {
  Writer& w;
  std::size_t remaining;

  void operator()(const Connect& p) const {
    w.header(connect_type, 0, remaining);
    w.string("MQTT");
    w.byte(4);  // protocol level 3.1.1
    // The flags announce which optional fields follow the client id. The bits for a will stay
    // clear, and the fields below must keep this order because nothing else in the body identifies
    // them.
    std::uint8_t flags = 0;
    if (p.user_name) flags |= 0x80;
    if (p.password) flags |= 0x40;
    if (p.clean_session) flags |= 0x02;
    w.byte(flags);
    w.u16(p.keep_alive_seconds);
    w.string(p.client_id);
    if (p.user_name) w.string(*p.user_name);
    if (p.password) w.string(*p.password);
  }
  void operator()(const ConnAck& p) const {
    w.header(connack_type, 0, remaining);
    w.byte(p.session_present ? 1 : 0);
    w.byte(p.code);
  }
  void operator()(const Publish& p) const {
    // Bit 3 is dup, bits 1 and 2 are the QoS and bit 0 is retain. A repeated QoS 1 message with
    // retain set gives 0x08 | 0x02 | 0x01 = 0x0b.
    auto flags = static_cast<std::uint8_t>(
        (p.dup ? 0x08 : 0) | static_cast<std::uint8_t>(p.qos) << 1 | (p.retain ? 0x01 : 0));
    w.header(publish_type, flags, remaining);
    w.string(p.topic);
    if (p.qos != QoS::at_most_once) w.u16(p.packet_id);
    w.raw(p.payload);
  }
  // Shared by the acknowledgements whose body is just a packet id, for which RemainingLength gives
  // 2.
  void id_only(std::uint8_t type, std::uint8_t flags, std::uint16_t id) const {
    w.header(type, flags, remaining);
    w.u16(id);
  }
  void operator()(const PubAck& p) const { id_only(puback_type, 0, p.packet_id); }
  void operator()(const PubRec& p) const { id_only(pubrec_type, 0, p.packet_id); }
  // PUBREL carries the fixed flags 0x02, as do SUBSCRIBE and UNSUBSCRIBE; decode_body refuses
  // these types with other flags.
  void operator()(const PubRel& p) const { id_only(pubrel_type, 0x02, p.packet_id); }
  void operator()(const PubComp& p) const { id_only(pubcomp_type, 0, p.packet_id); }
  void operator()(const Subscribe& p) const {
    w.header(subscribe_type, 0x02, remaining);
    w.u16(p.packet_id);
    for (const auto& f : p.filters) {
      w.string(f.filter);
      w.byte(static_cast<std::uint8_t>(f.qos));
    }
  }
  void operator()(const SubAck& p) const {
    w.header(suback_type, 0, remaining);
    w.u16(p.packet_id);
    for (auto code : p.return_codes) w.byte(code);
  }
  void operator()(const Unsubscribe& p) const {
    w.header(unsubscribe_type, 0x02, remaining);
    w.u16(p.packet_id);
    for (const auto& t : p.topics) w.string(t);
  }
  void operator()(const UnsubAck& p) const { id_only(unsuback_type, 0, p.packet_id); }
  void operator()(const PingReq&) const { w.header(pingreq_type, 0, 0); }
  void operator()(const PingResp&) const { w.header(pingresp_type, 0, 0); }
  void operator()(const Disconnect&) const { w.header(disconnect_type, 0, 0); }
};

// Walks the text one code point at a time: the lead byte tells how many continuation bytes follow,
// and the decoded value is then checked against the range allowed for that length. Empty text is
// valid.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c == 0) return false;  // MQTT strings must not hold U+0000
      ++i;
      continue;
    }
    std::size_t extra;
    std::uint32_t cp;
    if ((c & 0xe0) == 0xc0) {
      extra = 1;
      cp = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
      extra = 2;
      cp = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // The last continuation byte sits at i + extra, so a sequence cut off by the end of the text
    // is refused before it is read.
    if (i + extra >= s.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xc0) != 0x80) return false;
      cp = cp << 6 | (cc & 0x3f);
    }
    static constexpr std::uint32_t min_for[] = {0, 0x80, 0x800, 0x10000};
    // Refuses overlong forms, values above U+10FFFF and surrogates. The bytes 0xc0 0x80 decode to
    // 0, below the 0x80 that two bytes must reach; 0xed 0xa0 0x80 decode to 0xd800, a surrogate.
    if (cp < min_for[extra] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += extra + 1;
  }
  return true;
}

// Reads the fields of one packet body; every read is bounds-checked.
class Reader {
 public:
  // Holds a view, not a copy, so the input must outlive the Reader; the strings it returns are
  // copies. The decoders take it by value, each advancing a position of its own.
  explicit Reader(std::span<const std::uint8_t> body) : body_(body) {}
  bool at_end() const { return pos_ == body_.size(); }
  std::size_t left() const { return body_.size() - pos_; }

  // A failed read leaves the position where it was and returns no value, as in u16 and bytes.
  std::optional<std::uint8_t> byte() {
    if (left() < 1) return std::nullopt;
    return body_[pos_++];
  }
  std::optional<std::uint16_t> u16() {
    if (left() < 2) return std::nullopt;
    auto v = static_cast<std::uint16_t>(body_[pos_] << 8 | body_[pos_ + 1]);
    pos_ += 2;
    return v;
  }
  std::optional<std::string> bytes(std::size_t n) {
    if (left() < n) return std::nullopt;
    std::string s(reinterpret_cast<const char*>(body_.data() + pos_), n);
    pos_ += n;
    return s;
  }
  // Reads a two-byte length and that many raw bytes. Passwords use this rather than string(),
  // since they need not be UTF-8.
  std::optional<std::string> binary() {
    auto n = u16();
    if (!n) return std::nullopt;
    return bytes(*n);
  }
  std::optional<std::string> string() {
    auto s = binary();
    if (!s || !valid_utf8(*s)) return std::nullopt;
    return s;
  }
  std::string rest() {
    // Asking for exactly what is left cannot fail, so the result is dereferenced unchecked; at the
    // end it is an empty string.
    auto s = *bytes(left());
    return s;
  }

 private:
  std::span<const std::uint8_t> body_;
  std::size_t pos_ = 0;
};

using Body = Result<Packet>;

Body malformed(std::string_view what) { return Err(fmt::format("Malformed {} packet", what)); }

Body decode_connect(Reader r) {
  // The four fields are read first and checked together, which works because a read past the end
  // returns no value instead of failing hard. A wrong level gets its own message only when all
  // four are present.
  auto protocol = r.string();
  auto level = r.byte();
  auto flags = r.byte();
  auto keep_alive = r.u16();
  if (!protocol || *protocol != "MQTT" || !level || !flags || !keep_alive)
    return malformed("CONNECT");
  if (*level != 4) return Err(fmt::format("Unsupported protocol level {}", *level));
  // Bit 0 of the connect flags is reserved and must be zero.
  if (*flags & 0x01) return malformed("CONNECT");
  Connect p;
  p.keep_alive_seconds = *keep_alive;
  p.clean_session = (*flags & 0x02) != 0;
  auto id = r.string();
  if (!id) return malformed("CONNECT");
  p.client_id = std::move(*id);
  if (*flags & 0x04) {  // a will: read and drop, we never send one
    if (!r.string() || !r.binary()) return malformed("CONNECT");
  }
  // User name and password come last and in this order, each only when its flag is set. They have
  // to be read after the will, or the will's bytes would be taken for them.
  if (*flags & 0x80) {
    auto user = r.string();
    if (!user) return malformed("CONNECT");
    p.user_name = std::move(*user);
  }
  if (*flags & 0x40) {
    auto password = r.binary();
    if (!password) return malformed("CONNECT");
    p.password = std::move(*password);
  }
  // Leftover bytes mean that the flags and the fields disagree, so the packet is refused.
  if (!r.at_end()) return malformed("CONNECT");
  return Packet{std::move(p)};
}

// Serves whole packets and also decode_incoming, which passes a body that ends just before the
// payload; the payload is then empty and the other checks stay the same.
Body decode_publish(std::uint8_t flags, Reader r) {
  Publish p;
  p.dup = (flags & 0x08) != 0;
  p.retain = (flags & 0x01) != 0;
  // Two bits can hold 3, which is no QoS, so the value is checked before the cast to the enum.
  auto qos = static_cast<std::uint8_t>(flags >> 1 & 0x03);
  if (qos > 2) return Err(std::string("Invalid QoS 3 in PUBLISH packet"));
  p.qos = static_cast<QoS>(qos);
  auto topic = r.string();
  if (!topic) return malformed("PUBLISH");
  // Wildcards belong in subscription filters; a published topic names one concrete topic.
  if (topic->find_first_of("+#") != std::string::npos) {
    return Err(std::string("Wildcard in the topic of a PUBLISH packet"));
  }
  p.topic = std::move(*topic);
  if (p.qos != QoS::at_most_once) {
    auto id = r.u16();
    // Zero is not a usable packet id, and packet_id == 0 stands for QoS 0 in Publish.
    if (!id || *id == 0) return malformed("PUBLISH");
    p.packet_id = *id;
  }
  p.payload = r.rest();
  return Packet{std::move(p)};
}

// Decodes a body of exactly two bytes holding a nonzero id. P must be an aggregate whose first
// member is the packet id.
template <class P>
Body decode_id_only(Reader r, std::string_view name) {
  auto id = r.u16();
  if (!id || *id == 0 || !r.at_end()) return malformed(name);
  return Packet{P{*id}};
}

Body decode_subscribe(Reader r) {
  Subscribe p;
  auto id = r.u16();
  if (!id || *id == 0) return malformed("SUBSCRIBE");
  p.packet_id = *id;
  // The filters have no count on the wire; they simply run to the end of the body. A body that
  // ends inside a filter or before its QoS byte is refused, and so is one with no filter at all.
  while (!r.at_end()) {
    auto filter = r.string();
    auto qos = r.byte();
    if (!filter || filter->empty() || !qos || *qos > 2) return malformed("SUBSCRIBE");
    p.filters.push_back({std::move(*filter), static_cast<QoS>(*qos)});
  }
  if (p.filters.empty()) return malformed("SUBSCRIBE");
  return Packet{std::move(p)};
}

Body decode_suback(Reader r) {
  SubAck p;
  auto id = r.u16();
  // An acknowledgement without any return code is refused here, so return_codes has at least one
  // entry on success.
  if (!id || *id == 0 || r.at_end()) return malformed("SUBACK");
  p.packet_id = *id;
  while (!r.at_end()) {
    // The loop condition guarantees a byte, so the read cannot come back empty.
    auto code = *r.byte();
    if (code > 2 && code != 0x80) return malformed("SUBACK");
    p.return_codes.push_back(code);
  }
  return Packet{std::move(p)};
}

Body decode_unsubscribe(Reader r) {
  Unsubscribe p;
  auto id = r.u16();
  if (!id || *id == 0) return malformed("UNSUBSCRIBE");
  p.packet_id = *id;
  // Topics run to the end of the body, as in decode_subscribe but without a QoS byte after each.
  while (!r.at_end()) {
    auto topic = r.string();
    if (!topic) return malformed("UNSUBSCRIBE");
    p.topics.push_back(std::move(*topic));
  }
  if (p.topics.empty()) return malformed("UNSUBSCRIBE");
  return Packet{std::move(p)};
}

Body decode_body(std::uint8_t type, std::uint8_t flags, Reader r) {
  // Every type but PUBLISH has fixed flags.
  static constexpr std::uint8_t fixed_flags[16] = {0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 2, 0, 0, 0, 0, 0};
  // The type comes from four bits, so it stays within the 16 table entries. The unassigned types 0
  // and 15 have entry 0: with zero flags they reach the default case, with other flags they fail
  // here.
  if (type != publish_type && flags != fixed_flags[type]) {
    return Err(fmt::format("Invalid flags {:#x} for packet type {}", flags, type));
  }
  switch (type) {
    case connect_type: return decode_connect(r);
    case connack_type: {
      auto ack_flags = r.byte();
      auto code = r.byte();
      // Only bit 0, session present, may be set in the first byte. The return code is passed on
      // unchecked, so callers can see values outside ConnectReturnCode.
      if (!ack_flags || !code || !r.at_end() || (*ack_flags & 0xfe)) return malformed("CONNACK");
      return Packet{ConnAck{(*ack_flags & 1) != 0, *code}};
    }
    case publish_type: return decode_publish(flags, r);
    case puback_type: return decode_id_only<PubAck>(r, "PUBACK");
    case pubrec_type: return decode_id_only<PubRec>(r, "PUBREC");
    case pubrel_type: return decode_id_only<PubRel>(r, "PUBREL");
    case pubcomp_type: return decode_id_only<PubComp>(r, "PUBCOMP");
    case subscribe_type: return decode_subscribe(r);
    case suback_type: return decode_suback(r);
    case unsubscribe_type: return decode_unsubscribe(r);
    case unsuback_type: return decode_id_only<UnsubAck>(r, "UNSUBACK");
    case pingreq_type:
      if (!r.at_end()) return malformed("PINGREQ");
      return Packet{PingReq{}};
    case pingresp_type:
      if (!r.at_end()) return malformed("PINGRESP");
      return Packet{PingResp{}};
    case disconnect_type:
      if (!r.at_end()) return malformed("DISCONNECT");
      return Packet{Disconnect{}};
    default: return Err(fmt::format("Unknown packet type {}", type));
  }
}

}  // namespace

std::string_view connect_return_code_text(std::uint8_t code) {
  switch (code) {
    case 0: return "connection accepted";
    case 1: return "unacceptable protocol version";
    case 2: return "identifier rejected";
    case 3: return "server unavailable";
    case 4: return "bad user name or password";
    case 5: return "not authorized";
    default: return "unknown return code";
  }
}

std::string_view packet_name(const Packet& packet) {
  // Indexed by the variant's alternative, so the names must keep the order of Packet: index 2 is
  // Publish and gives "PUBLISH".
  static constexpr std::string_view names[] = {
      "CONNECT",   "CONNACK", "PUBLISH",     "PUBACK",   "PUBREC",  "PUBREL",   "PUBCOMP",
      "SUBSCRIBE", "SUBACK",  "UNSUBSCRIBE", "UNSUBACK", "PINGREQ", "PINGRESP", "DISCONNECT"};
  return names[packet.index()];
}

std::size_t encoded_size(const Packet& packet) {
  return packet_size_of_remaining(std::visit(RemainingLength{}, packet));
}

std::size_t packet_size_of_remaining(std::size_t remaining) {
  return 1 + length_field_size(remaining) + remaining;
}

void encode(const Packet& packet, std::string& out) {
  auto remaining = std::visit(RemainingLength{}, packet);
  Writer w(out);
  std::visit(Encoder{w, remaining}, packet);
}

// Makes room before encoding, because a std::string that grew inside encode would release its old
// block with the contents still in it.
void encode_wiping(const Packet& packet, std::string& out) {
  const std::size_t needed = out.size() + encoded_size(packet);
  if (needed > out.capacity()) {
    std::string larger;
    // At least doubling keeps repeated appends from copying each time. With 100 bytes held in a
    // capacity of 120 and a packet of 50, 150 are needed and 240 are reserved.
    larger.reserve(std::max(needed, 2 * out.capacity()));
    larger.append(out);
    // The wipe covers the whole capacity, since earlier, longer contents may remain beyond the
    // current size. It must come after the copy and before the swap, which leaves the old block to
    // be released with larger.
    crypto::secure_wipe(out.data(), out.capacity());
    out.swap(larger);
  }
  encode(packet, out);
}

namespace {

struct FixedHeader {
  std::size_t header_size = 0;  // type byte and length bytes
  std::size_t remaining = 0;
  std::size_t total() const { return header_size + remaining; }
};

// No value while the length bytes have not all come.
Result<std::optional<FixedHeader>> decode_fixed_header(std::span<const std::uint8_t> input) {
  if (input.empty()) return std::optional<FixedHeader>{};
  FixedHeader h{1, 0};
  for (int shift = 0;; shift += 7) {
    // header_size counts the type byte too, so it is 5 after four length bytes. If the fourth
    // still announces another, the input is refused at once, without waiting for a fifth.
    if (h.header_size > 4) return Err(std::string("Malformed remaining length"));
    if (h.header_size >= input.size()) return std::optional<FixedHeader>{};
    auto digit = input[h.header_size++];
    // The reverse of Writer::header: for 0xc1, 0x02 the digits are 65 and 2 << 7 = 256, together
    // 321, with header_size at 3.
    h.remaining |= static_cast<std::size_t>(digit & 0x7f) << shift;
    if ((digit & 0x80) == 0) break;
  }
  return std::optional<FixedHeader>{h};
}

std::string too_large(std::size_t total, std::size_t max_packet_size) {
  return fmt::format("Packet of {} bytes exceeds the maximum packet size of {} bytes", total,
                     max_packet_size);
}

}  // namespace

Result<std::optional<Decoded>> decode_packet(std::span<const std::uint8_t> input,
                                             std::size_t max_packet_size) {
  auto header = decode_fixed_header(input);
  if (!header) return Err(std::move(header).error());
  if (!*header) return std::optional<Decoded>{};
  const FixedHeader h = **header;
  if (h.total() > max_packet_size) return Err(too_large(h.total(), max_packet_size));
  // This wait comes after the limit check, so a caller is not asked to gather a packet that would
  // be refused anyway.
  if (input.size() < h.total()) return std::optional<Decoded>{};
  auto type = static_cast<std::uint8_t>(input[0] >> 4);
  auto flags = static_cast<std::uint8_t>(input[0] & 0x0f);
  // The span ends with this packet even when input holds more, which is what lets the decoders
  // treat at_end() as the end of the body.
  auto body = decode_body(type, flags, Reader(input.subspan(h.header_size, h.remaining)));
  if (!body) return Err(std::move(body).error());
  return std::optional<Decoded>{Decoded{std::move(*body), h.total()}};
}

Result<std::optional<Incoming>> decode_incoming(std::span<const std::uint8_t> input,
                                                std::size_t max_packet_size) {
  auto header = decode_fixed_header(input);
  if (!header) return Err(std::move(header).error());
  if (!*header) return std::optional<Incoming>{};
  const FixedHeader h = **header;
  const auto type = static_cast<std::uint8_t>(input[0] >> 4);
  const auto flags = static_cast<std::uint8_t>(input[0] & 0x0f);
  // Only a PUBLISH over the limit takes the path below. Everything else goes to decode_packet,
  // which reads the header again and applies the limit itself.
  if (type != publish_type || h.total() <= max_packet_size) {
    auto decoded = decode_packet(input, max_packet_size);
    if (!decoded) return Err(std::move(decoded).error());
    if (!*decoded) return std::optional<Incoming>{};
    return std::optional<Incoming>{std::move(**decoded)};
  }
  // Topic length, topic, and the packet id above QoS 0: all within the packet.
  if (input.size() < h.header_size + 2) return std::optional<Incoming>{};
  const std::size_t topic_size =
      static_cast<std::size_t>(input[h.header_size]) << 8 | input[h.header_size + 1];
  // QoS 3 also counts two bytes here; decode_publish refuses it below.
  const std::size_t id_size = (flags >> 1 & 0x03) == 0 ? 0 : 2;
  // A topic of 3 bytes at QoS 1 gives a head of 2 + 3 + 2 = 7 bytes.
  const std::size_t head = 2 + topic_size + id_size;
  // A head longer than the body can never become valid, so it is refused before waiting for more
  // bytes.
  if (head > h.remaining) return Err(std::string("Malformed PUBLISH packet"));
  if (input.size() < h.header_size + head) return std::optional<Incoming>{};
  // The Reader sees just the head, so the topic and id get the same checks as in a whole packet
  // without the payload being present.
  auto publish = decode_publish(flags, Reader(input.subspan(h.header_size, head)));
  if (!publish) return Err(std::move(publish).error());
  auto& p = std::get<Publish>(*publish);
  return std::optional<Incoming>{OversizedPublishHead{
      std::move(p.topic), p.qos, p.retain, p.packet_id, h.total(), h.header_size + head}};
}

}  // namespace corvane::mqtt
