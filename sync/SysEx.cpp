/*
 * Converts between SysEx bytes and the two-digit hex tokens the editor compares and parses.
 * Outgoing messages become hex text through MessageText; incoming ones are cut into tokens by
 * TokenizeSysEx and matched against the three byte patterns through HasBytes. FirmwareVersion and
 * ApplyDump read numbers from those same tokens, so TokenizeSysEx must have filled them first.
 */
#include "sync/SysEx.h"

#include <algorithm>
#include <span>

#include "profile/Fields.h"

namespace vlx {

namespace {

// Every character shifts the result by four bits, and non-digits add nothing, so "7F" gives 127
// and an empty token gives 0.
int HexValue(const std::string& token) {
  int v = 0;
  for (char c : token) {
    v <<= 4;
    if (c >= '0' && c <= '9') v |= c - '0';
    else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
    else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
  }
  return v;
}

// The token of a byte: two upper-case digits.
std::string HexToken(uint8_t b) {
  static const char digits[] = "0123456789ABCDEF";
  // For example, 0xF7 gives "F7".
  return {digits[b >> 4], digits[b & 15]};
}

// Every place a recogniser tests lies among the tokens.
static_assert(DumpFrameSize <= std::tuple_size_v<TRxTokens>);

bool HasBytes(const TRxTokens& t, std::span<const TByteAt> bytes) {
  // A token left empty past the message's end matches no byte, so a message too short for a
  // pattern is never recognised.
  return std::all_of(bytes.begin(), bytes.end(), [&](const TByteAt& b) { return t[b.At] == HexToken(b.Byte); });
}

std::array<std::string, 128> MakeByteHexText() {
  std::array<std::string, 128> t;
  for (int i = 0; i < 128; ++i) t[i] = HexToken(static_cast<uint8_t>(i)) + ' ';
  return t;
}

}  // namespace

const std::array<std::string, 128> ByteHexText = MakeByteHexText();

void CutTokens(const std::string& text, TRxTokens& tokens) {
  std::size_t pos = 0;
  for (auto& token : tokens) {
    // Each pair takes two characters and skips its blank; tokens beyond the text are cleared so
    // that nothing from an earlier message remains.
    if (pos < text.size()) {
      token.assign(text, pos, 2);
      pos += 3;
    } else {
      token.clear();
    }
  }
}

std::string MessageText(const std::vector<uint8_t>& message) {
  TByteStream stream;
  stream.Bytes = message;
  // Appends SentTailSize + 1 zero bytes after the message as padding.
  stream.Bytes.resize(message.size() + SentTailSize + 1, 0);
  std::string text;
  BytesToHexText(stream, text);
  text.pop_back();  // the blank after the last pair
  return text;
}

bool IsIdentityReply(const TRxTokens& t) { return HasBytes(t, IdentityReplyBytes); }

bool IsDumpAck(const TRxTokens& t) { return HasBytes(t, DumpAckBytes); }

bool IsParameterDump(const TRxTokens& t) { return HasBytes(t, ParameterDumpBytes); }

TSysExKind TokenizeSysEx(TByteStream& stream, TRxTokens& tokens) {
  // Only the first 50 bytes become tokens; the text of a longer message is
  // never needed whole.
  TByteStream head;
  const std::size_t n = std::min<std::size_t>(stream.Size(), tokens.size());
  head.Bytes.assign(stream.Memory(), stream.Memory() + n);
  stream.Position = 0;
  std::string text;
  BytesToHexText(head, text);
  CutTokens(text, tokens);
  return {IsIdentityReply(tokens), IsDumpAck(tokens), IsParameterDump(tokens)};
}

int32_t FirmwareVersion(const TRxTokens& t) {
  // For example, major 2 and minor 10 give 210, which the window shows as V2.10.
  return 100 * HexValue(t[FirmwareMajorAt]) + HexValue(t[FirmwareMinorAt]);
}

std::string BuildDumpText(const TParaTable& table) { return MessageText(DumpFrame(DumpBodyAsSent(table))); }

void ApplyDump(const TRxTokens& t, TParaTable& table) {
  TDumpBody body{};
  for (std::size_t b = 0; b < DumpBodySize; ++b) body[b] = static_cast<uint8_t>(HexValue(t[DumpBodyOffset + b]));
  SetDumpBody(table, body);
}

}  // namespace vlx
