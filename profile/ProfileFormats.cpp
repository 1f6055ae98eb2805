/*
 * Reads, writes, compares and prints profiles in three formats: the raw .cus records, a SysEx
 * parameter dump of 44 bytes (or 47 with a zero tail), and a versioned JSON document. Reading runs
 * ReadProfile, then ReadWholeFile (bounded by MaxProfileFileSize), then DecodeProfile, which picks
 * DecodeCus, DecodeSyx or DecodeJson by format; each returns a TLoadedProfile or throws
 * EProfileFormatError naming the file and the place. Writing runs WriteProfileAs, then
 * EncodeProfileAs, which runs CheckProfile before encoding, then WriteFileAtomically. JSON input
 * first passes a SAX pass that limits depth and value count; JsonReader then checks each key,
 * range and list text. Names are Latin-1 in the table and UTF-8 in JSON.
 */
#include "profile/ProfileFormats.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "profile/FileOps.h"
#include "profile/TerminalText.h"

namespace vlx {

namespace {

using nlohmann::ordered_json;
// Documents are read into objects that find a key in logarithmic time, so
// that reading one object of many keys costs no more than its size (an
// ordered object searches its keys one by one for every key it takes in);
// they are written in the order of their keys' making.
using ReadJson = nlohmann::json;

// The number written as "vellox_profile"; DecodeJson refuses any other value.
constexpr int JsonFormatVersion = 1;

// Message shape is "name: place: what", or "name: what" when place is empty; e.g. Fail("a.json",
// "controls[2].value", "x") throws "a.json: controls[2].value: x".
[[noreturn]] void Fail(const std::string& name, const std::string& place, const std::string& what) {
  throw EProfileFormatError(name + ": " + (place.empty() ? what : place + ": " + what));
}

// Two upper-case hex digits of the low byte, e.g. 247 gives "F7"; the four-byte buffer holds both
// digits and the terminator.
std::string Hex2(unsigned v) {
  char buf[4];
  std::snprintf(buf, sizeof buf, "%02X", v & 0xFFu);
  return buf;
}

// Goes through unsigned char so bytes above 0x7F never reach tolower as negative values;
// FormatOfPath uses it so ".CUS" matches ".cus".
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// ---- names: single-byte (Latin-1) in the table, UTF-8 in JSON.

std::string Latin1ToUtf8(const std::string& s) {
  // Each byte is its own code point: below 0x80 it is copied, otherwise it becomes two bytes,
  // 110000xx 10xxxxxx; e.g. 0xE9 gives C3 A9.
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// Empty optional-like result through the bool.
bool Utf8ToLatin1(const std::string& s, std::string& out) {
  // Only lead bytes C2 and C3 followed by a continuation byte decode, covering U+0080..U+00FF;
  // e.g. C3 A9 gives ((0xC3 & 3) << 6) | 0x29 = 0xE9. Any other non-ASCII byte, a lone
  // continuation byte or a lead byte at the end fails, and out then holds only the part read so
  // far.
  out.clear();
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if ((c == 0xC2 || c == 0xC3) && i + 1 < s.size() &&
               (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80) {
      out.push_back(static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3F)));
      ++i;
    } else {
      return false;  // a character beyond U+00FF
    }
  }
  return true;
}

// ---- the fields of the dump body (Fields.h), in words

std::string BodyFieldText(const TField& f, int32_t v) {
  // Value fields print as a bare number; every other kind goes through
  // FieldValueTextWithMidiChannel.
  return f.Kind == FieldKind::Value ? std::to_string(v) : FieldValueTextWithMidiChannel(f, v);
}

// ---- .cus

TLoadedProfile DecodeCus(const std::vector<uint8_t>& bytes, const std::string& name) {
  // Only exactly ProfileSize bytes are taken here, unlike LoadProfileFile, which accepts short
  // files and ignores extra bytes.
  if (bytes.size() != ProfileSize)
    Fail(name, "", std::to_string(bytes.size()) + " bytes; a profile file has " + std::to_string(ProfileSize) +
                       " bytes (21 records of 216)");
  TLoadedProfile p;
  for (int n = 1; n <= ControlCount; ++n) {
    // Record n starts at (n - 1) * RecordSize; e.g. with 216-byte records, record 3 starts at
    // offset 432.
    TParaRecord r = DecodeRecord(bytes.data() + (n - 1) * RecordSize);
    // As the editor loads it: a name's length byte above 80 counts as 80,
    // and the bytes after the characters mean nothing.
    TParaRecord& dst = p.Table[n];
    dst = r;
    // Resetting to {} before assigning from str() keeps only the counted characters, so bytes past
    // the name's length do not carry into the table.
    dst.Name = {};
    dst.Name.assign(r.Name.str());
    dst.NameEditorText = {};
    dst.NameEditorText.assign(r.NameEditorText.str());
    // The filler is zeroed too, so a decoded table holds none of the file's padding.
    dst.Filler[0] = dst.Filler[1] = 0;
  }
  // The check runs once, after all 21 records are in, over the whole table.
  CheckProfile(p.Table, name);
  return p;
}

// ---- .syx

TLoadedProfile DecodeSyx(const std::vector<uint8_t>& bytes, const std::string& name) {
  // The controller sends F0 34 01 27 ... F7; the editor sends F0 34 00 27 ...
  // F7 followed by 00 00 00.
  std::size_t size = bytes.size();
  // A 47-byte input counts as a dump only when every byte after the frame is zero; any nonzero
  // byte there leaves size at 47 and fails the check below.
  if (size == DumpFrameSize + SentTailSize &&
      std::all_of(bytes.begin() + DumpFrameSize, bytes.end(), [](uint8_t b) { return b == 0; }))
    size = DumpFrameSize;
  // The message reports the original byte count, not the trimmed one.
  if (size != DumpFrameSize)
    Fail(name, "", std::to_string(bytes.size()) +
                       " bytes; a parameter dump has 44 (F0 34 00 27, 39 body bytes, F7), or 47 with 00 00 00 after F7");
  // Either direction: the direction byte is checked last, for either value.
  for (const auto& [at, want] : ParameterDumpBytes) {
    // ParameterDumpBytes pairs offsets with their expected bytes; the first mismatch fails with
    // its offset in the frame.
    if (at != DirectionAt && bytes[at] != want)
      Fail(name, "byte " + std::to_string(at),
           Hex2(bytes[at]) + " where a parameter dump of the vellox has " + Hex2(want));
  }
  // The direction byte may be either value, so dumps sent in either direction decode alike.
  if (bytes[DirectionAt] != ToController && bytes[DirectionAt] != FromController)
    Fail(name, "byte " + std::to_string(DirectionAt),
         Hex2(bytes[DirectionAt]) + " where a parameter dump of the vellox has " + Hex2(ToController) + " or " +
             Hex2(FromController));
  const TDumpBody body = DumpBodyOfFrame(bytes);
  // Any byte with its high bit set fails, reported by frame offset and body index; body byte 0 is
  // reported at offset DumpBodyOffset.
  for (std::size_t b = 0; b < body.size(); ++b) {
    if (!IsDataByte(body[b]))
      Fail(name, "byte " + std::to_string(DumpBodyOffset + b) + " (body byte " + std::to_string(b) + ")",
           Hex2(body[b]) + " is not a MIDI data byte (00..7F)");
  }
  TLoadedProfile p;
  // TableOfDumpBody starts from factory values, so every field the dump lacks comes out as its
  // default; FromDumpOnly tells callers so.
  p.Table = TableOfDumpBody(body);
  p.FromDumpOnly = true;
  p.Notes.push_back(name +
                    ": a parameter dump holds no names, pad channels and data types, control modes or enable flags: "
                    "the factory defaults are filled in");
  return p;
}

// ---- .json

// A list field: its item's text, null for a list without a selection, the
// number for a position the list has no item for.
ordered_json ListValue(const TField& f, int32_t v) {
  // Tried in order: a position inside the list becomes its item text, NoSelection becomes null,
  // and anything else stays a number, which ListPosition reads back as the same position.
  if (InList(f, v)) return std::string(FieldItems(f)[static_cast<std::size_t>(v)]);
  if (v == NoSelection) return nullptr;
  return v;
}

ordered_json EncodeJsonDoc(const TParaTable& t) {
  // ordered_json keeps keys in insertion order, so the file lists its keys in exactly the order
  // they are set here.
  ordered_json doc;
  doc["vellox_profile"] = JsonFormatVersion;
  ordered_json controls = ordered_json::array();
  for (int n = 1; n <= ControlCount; ++n) {
    const TParaRecord& r = t[n];
    ordered_json c;
    c["control"] = n;
    c["kind"] = ControlKind(n);
    c["label"] = ControlLabel(n);
    c["name"] = Latin1ToUtf8(r.Name.str());
    c["name_editor_text"] = Latin1ToUtf8(r.NameEditorText.str());
    c["value"] = r.Value;
    // The channel is written as its number, which is its list's text.
    c["channel"] = r.Channel == NoSelection ? ordered_json(nullptr) : ordered_json(r.Channel);
    c["data_type"] = ListValue({n, FieldKind::DataType}, r.DataType);
    c["control_mode"] = ListValue({n, FieldKind::ControlMode}, r.ControlMode);
    c["disabled"] = r.Disabled;
    // Written only for controls after the first and only when one of the eight is nonzero;
    // DecodeJson refuses it on control 1, whose globals are written under "globals".
    if (n > 1 && std::any_of(std::begin(r.Globals), std::end(r.Globals), [](int32_t g) { return g != 0; }))
      c["record_globals"] = std::vector<int32_t>(std::begin(r.Globals), std::end(r.Globals));
    controls.push_back(std::move(c));
  }
  doc["controls"] = std::move(controls);
  ordered_json globals;
  // The eight global settings are keyed by their list captions, each value going through
  // ListValue.
  for (int g = 0; g < 8; ++g) globals[GlobalLists[g].Caption] = ListValue(GlobalField(g), t.GlobalBlock()[g]);
  doc["globals"] = std::move(globals);
  return doc;
}

// Checking accessors over a parsed document; each failure throws through Fail with the file name
// and a dotted place such as "controls[3].channel".
class JsonReader {
 public:
  explicit JsonReader(std::string name) : name_(std::move(name)) {}

  // Type first, then unsigned overflow, then range; e.g. 128 with hi 127 fails as "128 is out of
  // range 0..127", and 1.0 fails as not a whole number, since the parser stores it as a float.
  int32_t Integer(const ReadJson& v, const std::string& place, int64_t lo, int64_t hi) {
    if (!v.is_number_integer())
      Fail(name_, place, "expected a whole number, found " + Show(v));
    // A whole number above the largest int64 is read as unsigned; as int64 it
    // would turn negative and be reported as such.
    if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(hi))
      Fail(name_, place, std::to_string(v.get<uint64_t>()) + " is out of range " + std::to_string(lo) + ".." +
                             std::to_string(hi));
    const auto n = v.get<int64_t>();
    if (n < lo || n > hi)
      Fail(name_, place, std::to_string(n) + " is out of range " + std::to_string(lo) + ".." + std::to_string(hi));
    return static_cast<int32_t>(n);
  }

  // A list field: one of its list's texts; null or -1 for a list without a
  // selection; a number in lo..hi for a position the list has no item for.
  int32_t ListPosition(const ReadJson& v, const std::string& place, const TField& f, int64_t lo, int64_t hi) {
    // Texts match exactly and case-sensitively; the first equal item gives the position.
    const auto items = FieldItems(f);
    if (v.is_string()) {
      const auto s = v.get<std::string>();
      for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i] == s) return static_cast<int32_t>(i);
      std::string known;
      for (std::string_view item : items) known += (known.empty() ? "\"" : ", \"") + std::string(item) + "\"";
      Fail(name_, place, "unknown text \"" + s + "\" (one of " + known + ", or null for no selection)");
    }
    // Only a signed integer equal to NoSelection, or null, means no selection; numbers that are
    // not whole fail in the next line.
    if (v.is_null() || (v.is_number_integer() && !v.is_number_unsigned() && v.get<int64_t>() == NoSelection))
      return NoSelection;
    if (!v.is_number_integer()) Fail(name_, place, "expected a list text, null or a number, found " + Show(v));
    return Integer(v, place, lo, hi);
  }

  // The length check runs after conversion, so the limit of 80 counts characters: 80 copies of "é"
  // are 160 UTF-8 bytes and still pass.
  std::string Name(const ReadJson& v, const std::string& place) {
    if (!v.is_string()) Fail(name_, place, "expected a text, found " + Show(v));
    std::string latin1;
    if (!Utf8ToLatin1(v.get<std::string>(), latin1))
      Fail(name_, place, "holds a character outside Latin-1 (U+0000..U+00FF)");
    if (latin1.size() > static_cast<std::size_t>(TShortString80::MaxLength))
      Fail(name_, place, std::to_string(latin1.size()) + " characters; at most 80");
    return latin1;
  }

  // Fails on the first key not listed; at the top level the place is just the key.
  void OnlyKeys(const ReadJson& obj, const std::string& place, std::initializer_list<const char*> keys) {
    for (const auto& item : obj.items()) {
      if (std::none_of(keys.begin(), keys.end(), [&](const char* k) { return item.key() == k; }))
        Fail(name_, place.empty() ? item.key() : place + "." + item.key(), "unknown key");
    }
  }

  // Returns a reference into obj, which stays valid only as long as obj does.
  const ReadJson& Need(const ReadJson& obj, const char* key, const std::string& place) {
    const auto it = obj.find(key);
    if (it == obj.end()) Fail(name_, place, std::string("missing \"") + key + "\"");
    return *it;
  }

  // A dump longer than 40 bytes is cut to at most 37 plus "..."; the cut moves back over
  // continuation bytes so no UTF-8 sequence is split.
  static std::string Show(const ReadJson& v) {
    std::string s = v.dump();
    if (s.size() <= 40) return s;
    std::size_t cut = 37;  // not inside a UTF-8 sequence
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
    return s.substr(0, cut) + "...";
  }

  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

// A profile nests four levels and holds about 400 values. Before the
// document is built, one pass over it, without building anything, refuses
// one nested deeper than MaxJsonDepth (turning it back into text, as the
// messages do for a wrong value, would take one stack frame per level) or
// holding more than MaxJsonValues values. The pass costs time linear in the
// size and no memory beyond the parser's own; the document built afterwards
// is bounded by those limits and by MaxProfileFileSize.
constexpr int MaxJsonDepth = 16;
constexpr std::size_t MaxJsonValues = 10000;

// A SAX handler that counts every scalar and every opened object or array as one value and tracks
// nesting depth; returning false ends the pass with verdict saying why.
class JsonShapeCheck : public nlohmann::json_sax<ReadJson> {
 public:
  enum class Verdict { Fine, TooDeep, TooMany, Invalid };
  Verdict verdict = Verdict::Fine;
  std::string error;

  bool null() override { return Value(); }
  bool boolean(bool) override { return Value(); }
  bool number_integer(number_integer_t) override { return Value(); }
  bool number_unsigned(number_unsigned_t) override { return Value(); }
  bool number_float(number_float_t, const string_t&) override { return Value(); }
  bool string(string_t&) override { return Value(); }
  bool binary(binary_t&) override { return Value(); }
  bool start_object(std::size_t) override { return Open(); }
  // Keys are not counted; only the values they name are.
  bool key(string_t&) override { return true; }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override { return Open(); }
  bool end_array() override { return Close(); }
  // Returning false ends the pass; the message is kept for FailNotJson.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    verdict = Verdict::Invalid;
    error = e.what();
    return false;
  }

 private:
  bool Value() {
    // E.g. the 10,001st value sets TooMany and stops the pass.
    if (++values_ <= MaxJsonValues) return true;
    verdict = Verdict::TooMany;
    return false;
  }
  bool Open() {
    // The outermost container is level 1, so 16 levels pass and the 17th fails; an opened
    // container also counts as a value.
    if (++depth_ > MaxJsonDepth) {
      verdict = Verdict::TooDeep;
      return false;
    }
    return Value();
  }
  // Closing never fails; the depth limit is checked only on opening.
  bool Close() {
    --depth_;
    return true;
  }
  int depth_ = 0;
  std::size_t values_ = 0;
};

// "[json.exception.parse_error.101] parse error at line 3, column 5: ..."
// or, for a number beyond a double, "[json.exception.out_of_range.406]
// number overflow parsing '1e999'": the text after the bracket.
[[noreturn]] void FailNotJson(const std::string& name, std::string what) {
  if (const auto at = what.find("] "); at != std::string::npos) what = what.substr(at + 2);
  Fail(name, "", "not valid JSON: " + what);
}

// Steps run in this order: size cap, shape pass, full parse, then the checks of keys and values,
// so the document is built only once its limits are known to hold.
TLoadedProfile DecodeJson(const std::vector<uint8_t>& bytes, const std::string& name) {
  if (bytes.size() > MaxProfileFileSize)
    Fail(name, "", "more than 1 MiB; no profile is that large");
  JsonShapeCheck shape;
  try {
    ReadJson::sax_parse(bytes.begin(), bytes.end(), &shape);
  } catch (const nlohmann::json::exception& e) {
    FailNotJson(name, e.what());
  }
  // Every case except Fine throws, so none falls through to the next.
  switch (shape.verdict) {
    case JsonShapeCheck::Verdict::TooDeep:
      Fail(name, "", "not a profile: nested more than " + std::to_string(MaxJsonDepth) + " levels deep");
    case JsonShapeCheck::Verdict::TooMany:
      Fail(name, "", "not a profile: more than " + std::to_string(MaxJsonValues) + " values");
    case JsonShapeCheck::Verdict::Invalid: FailNotJson(name, shape.error);
    case JsonShapeCheck::Verdict::Fine: break;
  }
  ReadJson doc;
  try {
    doc = ReadJson::parse(bytes.begin(), bytes.end());
  } catch (const nlohmann::json::exception& e) {
    FailNotJson(name, e.what());
  }
  JsonReader in(name);
  if (!doc.is_object()) Fail(name, "", "expected a JSON object at the top");
  in.OnlyKeys(doc, "", {"vellox_profile", "controls", "globals"});
  const auto& version = in.Need(doc, "vellox_profile", "");
  // Only the whole number 1 is taken; 1.0 or "1" fail here.
  if (!version.is_number_integer() || version.get<int64_t>() != JsonFormatVersion)
    Fail(name, "vellox_profile", "this program reads version 1, found " + JsonReader::Show(version));

  TLoadedProfile p;
  const auto& controls = in.Need(doc, "controls", "");
  if (!controls.is_array()) Fail(name, "controls", "expected an array of 21 controls");
  // With exactly 21 entries, control numbers limited to 1..21 and repeats refused below, each
  // control appears exactly once, in any order.
  if (controls.size() != ControlCount)
    Fail(name, "controls", std::to_string(controls.size()) + " entries; a profile has 21 controls");
  std::set<int> seen;
  for (std::size_t i = 0; i < controls.size(); ++i) {
    const std::string at = "controls[" + std::to_string(i) + "]";
    const auto& c = controls[i];
    if (!c.is_object()) Fail(name, at, "expected an object");
    in.OnlyKeys(c, at, {"control", "kind", "label", "name", "name_editor_text", "value", "channel", "data_type",
                        "control_mode", "disabled", "record_globals"});
    const int n = in.Integer(in.Need(c, "control", at), at + ".control", 1, ControlCount);
    if (!seen.insert(n).second) Fail(name, at + ".control", "control " + std::to_string(n) + " appears twice");
    // kind and label are optional and only checked against the control number; they are never
    // stored.
    if (const auto k = c.find("kind"); k != c.end() && *k != ControlKind(n))
      Fail(name, at + ".kind", JsonReader::Show(*k) + " but control " + std::to_string(n) + " is a " + ControlKind(n));
    if (const auto l = c.find("label"); l != c.end() && *l != ControlLabel(n))
      Fail(name, at + ".label", JsonReader::Show(*l) + " but control " + std::to_string(n) + " is \"" +
                                    ControlLabel(n) + "\"");
    TParaRecord& r = p.Table[n];
    // A missing name gets DefaultName(n); a missing name_editor_text keeps what the new table
    // starts with.
    r.Name.assign(c.contains("name") ? in.Name(c["name"], at + ".name") : std::string(DefaultName(n)));
    if (c.contains("name_editor_text")) r.NameEditorText.assign(in.Name(c["name_editor_text"], at + ".name_editor_text"));
    // The fields the controller stores travel as one data byte; the pads'
    // channel and data type stay in the file only.
    const int64_t sentHi = IsPad(n) ? std::numeric_limits<int32_t>::max() : 127;
    const int64_t sentLo = IsPad(n) ? std::numeric_limits<int32_t>::min() : 0;
    // value is required and limited to 0..127 for every control.
    r.Value = in.Integer(in.Need(c, "value", at), at + ".value", 0, 127);
    // The channel is a list too (its texts are its numbers): null or -1 is a
    // list without a selection.
    r.Channel = in.ListPosition(in.Need(c, "channel", at), at + ".channel", {n, FieldKind::Channel}, sentLo, sentHi);
    r.DataType = in.ListPosition(in.Need(c, "data_type", at), at + ".data_type", {n, FieldKind::DataType}, sentLo,
                                 sentHi);
    constexpr int64_t i32lo = std::numeric_limits<int32_t>::min(), i32hi = std::numeric_limits<int32_t>::max();
    // control_mode and disabled are optional and take any int32; when absent they keep the new
    // table's values.
    if (c.contains("control_mode"))
      r.ControlMode =
          in.ListPosition(c["control_mode"], at + ".control_mode", {n, FieldKind::ControlMode}, i32lo, i32hi);
    if (c.contains("disabled")) r.Disabled = in.Integer(c["disabled"], at + ".disabled", i32lo, i32hi);
    if (c.contains("record_globals")) {
      const auto& g = c["record_globals"];
      if (n == 1) Fail(name, at + ".record_globals", "control 1 keeps its globals in \"globals\"");
      // Must be exactly 8 whole numbers, each any int32.
      if (!g.is_array() || g.size() != 8) Fail(name, at + ".record_globals", "expected an array of 8 numbers");
      for (std::size_t k = 0; k < 8; ++k)
        r.Globals[k] = in.Integer(g[k], at + ".record_globals[" + std::to_string(k) + "]", i32lo, i32hi);
    }
  }

  const auto& globals = in.Need(doc, "globals", "");
  if (!globals.is_object()) Fail(name, "globals", "expected an object of the eight global settings");
  // Unknown keys are checked before missing ones, so a misspelt caption fails as "unknown global
  // setting" rather than as a missing one.
  for (const auto& item : globals.items()) {
    if (std::none_of(GlobalLists.begin(), GlobalLists.end(), [&](const GlobalList& l) { return item.key() == l.Caption; }))
      Fail(name, "globals.\"" + item.key() + "\"", "unknown global setting");
  }
  for (int g = 0; g < 8; ++g) {
    const std::string at = std::string("globals.\"") + GlobalLists[g].Caption + "\"";
    const auto it = globals.find(GlobalLists[g].Caption);
    if (it == globals.end()) Fail(name, "globals", std::string("missing \"") + GlobalLists[g].Caption + "\"");
    // Numbers for global settings are limited to 0..127.
    p.Table.GlobalBlock()[g] = in.ListPosition(*it, at, GlobalField(g), 0, 127);
  }
  return p;
}

// At most MaxProfileFileSize + 8 KiB of memory whatever the file's size;
// "-" is standard input, read as far as that and left open.
std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  const bool standardInput = path == "-";
  // Files go through ActiveFileOps; standard input is read with plain read and never closed here.
  const int fd = standardInput ? STDIN_FILENO : ActiveFileOps().Open(path.c_str(), O_RDONLY, 0);
  if (fd < 0) RaiseInOutError(errno, path);
  const auto close = [&] {
    if (!standardInput) ActiveFileOps().Close(fd);
  };
  struct stat st {};
  // st starts zeroed, so when fstat fails S_ISDIR is false and errno is reported; a folder is
  // reported as EISDIR.
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    const int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
    close();
    RaiseInOutError(err, path);
  }
  std::vector<uint8_t> bytes;
  uint8_t buf[8192];
  for (;;) {
    // A read cut short by a signal (EINTR) is simply retried.
    const ssize_t got = standardInput ? ::read(fd, buf, sizeof buf) : ActiveFileOps().Read(fd, buf, sizeof buf);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      close();
      RaiseInOutError(err, path);
    }
    if (got == 0) break;
    bytes.insert(bytes.end(), buf, buf + got);
    // Checked after each chunk of at most 8192 bytes, so memory stops just past
    // MaxProfileFileSize.
    if (bytes.size() > MaxProfileFileSize) {
      close();
      throw EProfileFormatError((standardInput ? std::string("standard input") : path) +
                                ": more than 1 MiB; no profile is that large");
    }
  }
  close();
  return bytes;
}

}  // namespace

// Only a dot after the last slash counts; e.g. "dir.v2/file" gives "", "a/b.CUS" gives ".CUS" and
// "a/.json" gives ".json".
std::string FileExtension(const std::string& path) {
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return path.substr(dot);
}

// Matching ignores case; an empty or unknown extension throws.
ProfileFormat FormatOfPath(const std::string& path) {
  const std::string ext = Lower(FileExtension(path));
  if (ext == ".cus") return ProfileFormat::Cus;
  if (ext == ".json") return ProfileFormat::Json;
  if (ext == ".syx") return ProfileFormat::Syx;
  throw EProfileFormatError(path + ": unknown file type \"" + ext +
                            "\"; a profile file ends in .cus, .json or .syx");
}

const char* FormatName(ProfileFormat format) {
  switch (format) {
    case ProfileFormat::Cus: return "cus";
    case ProfileFormat::Json: return "json";
    // Every format other than Cus and Json is named "syx".
    default: return "syx";
  }
}

TLoadedProfile ReadProfile(const std::string& path) { return ReadProfile(path, FormatOfPath(path)); }

TLoadedProfile ReadProfile(const std::string& path, ProfileFormat format) {
  // Standard input is named "standard input" in every message.
  const std::string name = path == "-" ? "standard input" : path;
  std::vector<uint8_t> bytes;
  try {
    bytes = ReadWholeFile(path);
  } catch (const EInOutError& e) {
    // Puts the name before the message; the error code is kept.
    throw EInOutError(e.ErrorCode, name + ": " + e.what());
  }
  return DecodeProfile(bytes, format, name);
}

TLoadedProfile DecodeProfile(const std::vector<uint8_t>& bytes, ProfileFormat format, const std::string& name) {
  switch (format) {
    case ProfileFormat::Cus: return DecodeCus(bytes, name);
    case ProfileFormat::Json: return DecodeJson(bytes, name);
    default: return DecodeSyx(bytes, name);
  }
}

void CheckProfile(const TParaTable& table, const std::string& name) {
  // StoredFieldProblem's text, if any, becomes the error, prefixed by the name.
  if (const auto problem = StoredFieldProblem(table)) throw EProfileFormatError(name + ": " + *problem);
}

void CheckListPositions(const TParaTable& table, const std::string& name) {
  // Unlike CheckProfile, this message ends with the --raw hint.
  if (const auto problem = ListPositionProblem(table))
    throw EProfileFormatError(name + ": " + *problem + "; --raw takes the number as it is");
}

TDumpBody DumpBodyOf(const TParaTable& table) {
  // The table is checked before its dump body is taken, so a failing table never reaches the body.
  CheckProfile(table, "profile");
  return DumpBodyAsSent(table);
}

TParaTable TableOfDumpBody(const TDumpBody& body) {
  TParaTable t;
  ApplyFactoryValues(t);
  SetDumpBody(t, body);
  return t;
}

std::vector<uint8_t> DumpMessageOf(const TDumpBody& body) { return DumpFrame(body); }

std::vector<uint8_t> EncodeProfileAs(const TParaTable& table, ProfileFormat format) {
  CheckProfile(table, "profile");
  switch (format) {
    case ProfileFormat::Cus: return EncodeProfile(table);
    case ProfileFormat::Json: {
      // Two-space indentation and a final newline.
      const std::string text = EncodeJsonDoc(table).dump(2) + "\n";
      return {text.begin(), text.end()};
    }
    default: return DumpMessageOf(DumpBodyOf(table));
  }
}

void WriteProfileAs(const std::string& path, const TParaTable& table, ProfileFormat format) {
  const std::vector<uint8_t> bytes = EncodeProfileAs(table, format);
  try {
    WriteFileAtomically(path, bytes);
  } catch (const EInOutError& e) {
    // The message is rebuilt from InOutErrorText for path, and Damage is passed on, so the
    // constructor adds it to the text once more.
    throw EInOutError(e.ErrorCode, path + ": " + InOutErrorText(e.ErrorCode, path), e.Damage);
  }
}

void WriteProfile(const std::string& path, const TParaTable& table) {
  WriteProfileAs(path, table, FormatOfPath(path));
}

std::vector<TFieldDifference> CompareDumpFields(const TParaTable& a, const TParaTable& b) {
  std::vector<TFieldDifference> out;
  // Walks DumpLayout in order; each differing field gives one entry with both values as text.
  for (const TField& f : DumpLayout()) {
    const int32_t va = FieldValue(a, f), vb = FieldValue(b, f);
    if (va != vb) out.push_back({FieldPlace(f), FieldName(f), BodyFieldText(f, va), BodyFieldText(f, vb)});
  }
  return out;
}

std::vector<TFieldDifference> CompareAllFields(const TParaTable& a, const TParaTable& b) {
  std::vector<TFieldDifference> out = CompareDumpFields(a, b);
  const auto quoted = [](const TShortString80& s) { return "\"" + Latin1ToUtf8(s.str()) + "\""; };
  for (int n = 1; n <= ControlCount; ++n) {
    const TParaRecord &ra = a[n], &rb = b[n];
    const std::string where = ControlLabel(n);
    if (ra.Name.str() != rb.Name.str()) out.push_back({where, "name", quoted(ra.Name), quoted(rb.Name)});
    if (ra.NameEditorText.str() != rb.NameEditorText.str())
      out.push_back({where, "name editor text", quoted(ra.NameEditorText), quoted(rb.NameEditorText)});
    // Channel and data type are compared only for pads.
    if (IsPad(n)) {
      if (ra.Channel != rb.Channel)
        out.push_back({where, "channel", BodyFieldText({n, FieldKind::Channel}, ra.Channel),
                       BodyFieldText({n, FieldKind::Channel}, rb.Channel)});
      if (ra.DataType != rb.DataType)
        out.push_back({where, "data type", DataTypeText(n, ra.DataType), DataTypeText(n, rb.DataType)});
    }
    const auto mode = [n](int32_t v) { return FieldValueText({n, FieldKind::ControlMode}, v); };
    if (ra.ControlMode != rb.ControlMode) out.push_back({where, "control mode", mode(ra.ControlMode), mode(rb.ControlMode)});
    if (ra.Disabled != rb.Disabled)
      out.push_back({where, "disabled", std::to_string(ra.Disabled), std::to_string(rb.Disabled)});
    // Control 1's globals are compared through the dump fields, so only later controls compare
    // their record globals here.
    if (n > 1) {
      for (int g = 0; g < 8; ++g)
        if (ra.Globals[g] != rb.Globals[g])
          out.push_back({where, "record global " + std::to_string(g), std::to_string(ra.Globals[g]),
                         std::to_string(rb.Globals[g])});
    }
  }
  return out;
}

std::string DescribeDifference(const TFieldDifference& d, const std::string& aWord, const std::string& bWord) {
  return d.Where + ": " + d.Field + " " + aWord + " " + d.A + ", " + bWord + " " + d.B;
}

// dumpOnly drops the name column and shows "-" for a pad's channel and data type.
std::string ProfileTableText(const TParaTable& t, bool dumpOnly) {
  std::ostringstream out;
  char line[256];
  if (dumpOnly) {
    std::snprintf(line, sizeof line, "%-9s %5s  %-20s  %s\n", "CONTROL", "VALUE", "CHANNEL", "DATA TYPE");
  } else {
    std::snprintf(line, sizeof line, "%-9s %-20s %5s  %-20s  %s\n", "CONTROL", "NAME", "VALUE", "CHANNEL",
                  "DATA TYPE");
  }
  out << line;
  for (int n = 1; n <= ControlCount; ++n) {
    const TParaRecord& r = t[n];
    // The controller keeps no channel or data type of a pad.
    // A channel as the window counts it (0 to 15), with MIDI's count beside.
    const std::string channel =
        dumpOnly && IsPad(n) ? "-" : FieldValueTextWithMidiChannel({n, FieldKind::Channel}, r.Channel);
    const std::string type = dumpOnly && IsPad(n) ? "-" : DataTypeText(n, r.DataType);
    if (dumpOnly) {
      std::snprintf(line, sizeof line, "%-9s %5d  %-20s  %s\n", ControlLabel(n).c_str(), r.Value, channel.c_str(),
                    type.c_str());
    } else {
      // The name passes through TerminalSafe before it is printed.
      std::snprintf(line, sizeof line, "%-9s %-20s %5d  %-20s  %s\n", ControlLabel(n).c_str(),
                    TerminalSafe(Latin1ToUtf8(r.Name.str())).c_str(), r.Value, channel.c_str(), type.c_str());
    }
    out << line;
  }
  out << "\n";
  // A blank line, then one line per global setting: its caption and its text.
  for (int g = 0; g < 8; ++g) {
    std::snprintf(line, sizeof line, "%-12s %s\n", GlobalLists[g].Caption,
                  FieldValueTextWithMidiChannel(GlobalField(g), t.GlobalBlock()[g]).c_str());
    out << line;
  }
  return out.str();
}

}  // namespace vlx
