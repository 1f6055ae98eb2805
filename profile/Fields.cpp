/*
 * Maps each field, either a control record's number or one of the eight globals, to one int32_t of
 * the table through a single reference, so reading and writing share one switch. The dump layout
 * is built once from that mapping. It drives the dump body in both directions, the stored-field
 * test and the two checks vellox-cli makes. List items, captions and value texts are derived from
 * the field's kind, and for data types from the control's kind.
 */
#include "profile/Fields.h"

#include <algorithm>

namespace vlx {

namespace {

// Position equals the number, so channel 2 shows "2"; the MIDI count is added only by
// FieldValueTextWithMidiChannel.
constexpr std::array<std::string_view, 16> ChannelItems = {"0", "1", "2",  "3",  "4",  "5",  "6",  "7",
                                                           "8", "9", "10", "11", "12", "13", "14", "15"};
constexpr std::array<std::string_view, 2> ControlModeItems = {"Toggle", "Momentary"};

// Global falls out of the switch to the global block; its index is clamped, so Global 9 reads and
// writes element 7 and -1 element 0.
int32_t& FieldRef(TParaTable& t, const TField& f) {
  TParaRecord& r = t[f.Control];
  switch (f.Kind) {
    case FieldKind::Value: return r.Value;
    case FieldKind::Channel: return r.Channel;
    case FieldKind::DataType: return r.DataType;
    case FieldKind::ControlMode: return r.ControlMode;
    case FieldKind::Disabled: return r.Disabled;
    case FieldKind::Global: break;
  }
  return t.GlobalBlock()[std::clamp(f.Global, 0, 7)];
}

// Pads 1..16 take one byte each, the slider and the four knobs three each, and the globals eight:
// 16 + 15 + 8 = 39 body bytes. Control mode and the disabled flag get no byte.
std::array<TField, DumpBodySize> MakeDumpLayout() {
  std::array<TField, DumpBodySize> layout{};
  std::size_t b = 0;
  // The values of the sixteen pads, then value, channel and data type of the
  // slider and the four knobs, then the global block in its order.
  for (int n = 1; n <= 16; ++n) layout[b++] = {n, FieldKind::Value};
  for (int n = SliderControl; n <= ControlCount; ++n) {
    layout[b++] = {n, FieldKind::Value};
    layout[b++] = {n, FieldKind::Channel};
    layout[b++] = {n, FieldKind::DataType};
  }
  for (int g = 0; g < 8; ++g) layout[b++] = GlobalField(g);
  return layout;
}

}  // namespace

// FieldRef is only read through here, so the const_cast leaves the table unchanged.
int32_t FieldValue(const TParaTable& table, const TField& f) { return FieldRef(const_cast<TParaTable&>(table), f); }

void SetFieldValue(TParaTable& table, const TField& f, int32_t v) { FieldRef(table, f) = v; }

// The same kind can give different lists: a knob's data types differ from a pad's or the slider's.
// A global index outside 0..7 gets an empty list, so HasList is false for it.
std::span<const std::string_view> FieldItems(const TField& f) {
  switch (f.Kind) {
    case FieldKind::Channel: return ChannelItems;
    case FieldKind::DataType:
      if (IsKnob(f.Control)) return KnobDataTypes;
      return PadSliderDataTypes;
    case FieldKind::ControlMode: return ControlModeItems;
    case FieldKind::Global:
      if (f.Global < 0 || f.Global >= 8) return {};
      return std::span<const std::string_view>(GlobalLists[f.Global].Items.data(),
                                               static_cast<std::size_t>(GlobalLists[f.Global].Count));
    default: return {};
  }
}

// NoSelection (-1) fails the first test and is therefore never a list position.
bool InList(const TField& f, int32_t v) { return v >= 0 && static_cast<std::size_t>(v) < FieldItems(f).size(); }

// Built on the first call (the static's initialisation is thread-safe) and shared by every later
// one.
const std::array<TField, DumpBodySize>& DumpLayout() {
  static const std::array<TField, DumpBodySize> layout = MakeDumpLayout();
  return layout;
}

// Compares Control, Kind and Global, so a global matches only with Control 1, as GlobalField makes
// it.
bool IsStored(const TField& f) {
  const auto& layout = DumpLayout();
  return std::find(layout.begin(), layout.end(), f) != layout.end();
}

// Only upper caps apply: channel 20 becomes 15, while channel -3 stays -3.
int32_t LoadedFieldValue(FieldKind kind, int32_t v) {
  switch (kind) {
    case FieldKind::Value: return std::min<int32_t>(v, 127);
    case FieldKind::Channel: return std::min<int32_t>(v, 15);
    case FieldKind::DataType: return std::min<int32_t>(v, 6);
    default: return v;
  }
}

// For example -1 (NoSelection) is sent as 0, and 200 is sent as 127.
uint8_t DumpByte(int32_t v) { return static_cast<uint8_t>(std::clamp<int32_t>(v, 0, 127)); }

TDumpBody DumpBodyAsSent(const TParaTable& table) {
  TDumpBody body{};
  for (std::size_t b = 0; b < DumpBodySize; ++b) body[b] = DumpByte(FieldValue(table, DumpLayout()[b]));
  return body;
}

// Control mode and the disabled flag are not in the layout and keep their values.
void SetDumpBody(TParaTable& table, const TDumpBody& body) {
  for (std::size_t b = 0; b < DumpBodySize; ++b) SetFieldValue(table, DumpLayout()[b], body[b]);
}

std::string FieldName(const TField& f) {
  switch (f.Kind) {
    case FieldKind::Value: return "value";
    case FieldKind::Channel: return "channel";
    case FieldKind::DataType: return "data type";
    case FieldKind::ControlMode: return "control mode";
    case FieldKind::Disabled: return "disabled";
    case FieldKind::Global: break;
  }
  return f.Global >= 0 && f.Global < 8 ? GlobalLists[f.Global].Caption : "global";
}

std::string FieldPlace(const TField& f) {
  return f.Kind == FieldKind::Global ? std::string("globals") : ControlLabel(f.Control);
}

// A channel of 3 shows "3". -1 in a list shows "no selection", and -1 in the value field, which
// has no list, shows "-1".
std::string FieldValueText(const TField& f, int32_t v) {
  const auto items = FieldItems(f);
  if (InList(f, v)) return std::string(items[static_cast<std::size_t>(v)]);
  if (!items.empty() && v == NoSelection) return "no selection";
  return std::to_string(v);
}

bool IsChannelField(const TField& f) {
  return f.Kind == FieldKind::Channel || (f.Kind == FieldKind::Global && f.Global == KeyChannel);
}

std::string FieldValueTextWithMidiChannel(const TField& f, int32_t v) {
  std::string text = FieldValueText(f, v);
  // Only 0..15 gets the MIDI count: 2 shows "2 (MIDI channel 3)".
  if (IsChannelField(f) && v >= 0 && v <= 15) text += " (MIDI channel " + std::to_string(v + 1) + ")";
  return text;
}

std::string FieldItemsText(const TField& f) {
  // A short range is given instead of the sixteen items.
  if (f.Kind == FieldKind::Channel) return "0..15";
  std::string text;
  for (std::string_view item : FieldItems(f)) text += (text.empty() ? "" : ", ") + std::string(item);
  return text;
}

namespace {

std::string Where(const TField& f) {
  return f.Kind == FieldKind::Global ? "globals: " + FieldName(f)
                                     : ControlLabel(f.Control) + " (record " + std::to_string(f.Control) +
                                           "): " + FieldName(f);
}

}  // namespace

// Walks the fields in body order and reports only the first one that fails.
std::optional<std::string> StoredFieldProblem(const TParaTable& table) {
  for (const TField& f : DumpLayout()) {
    const int32_t v = FieldValue(table, f);
    if ((v >= 0 && v <= 127) || (v == NoSelection && HasList(f))) continue;
    return Where(f) + " " + std::to_string(v) + " is out of range 0..127 (the controller stores one data byte" +
           (HasList(f) ? "; -1 is a list without a selection)" : ")");
  }
  return std::nullopt;
}

std::optional<std::string> ListPositionProblem(const TParaTable& table) {
  for (const TField& f : DumpLayout()) {
    const int32_t v = FieldValue(table, f);
    // The size() - 1 below is never taken for a list without items, because HasList skips those
    // fields.
    if (!HasList(f) || v == NoSelection || InList(f, v)) continue;
    return Where(f) + " " + std::to_string(v) + " is no item of the editor's list (" + FieldItemsText(f) +
           "; positions 0.." + std::to_string(FieldItems(f).size() - 1) + ")";
  }
  return std::nullopt;
}

std::string FieldsWithoutSelection(const TParaTable& table) {
  std::string text;
  for (const TField& f : DumpLayout())
    if (HasList(f) && FieldValue(table, f) == NoSelection)
      text += (text.empty() ? "" : ", ") + FieldPlace(f) + ": " + FieldName(f);
  return text;
}

// For example 9 gives "pad B1" and 18 gives "knob 1".
std::string ControlLabel(int n) {
  if (n >= 1 && n <= 8) return "pad A" + std::to_string(n);
  if (n >= 9 && n <= 16) return "pad B" + std::to_string(n - 8);
  if (n == SliderControl) return "slider";
  if (IsKnob(n)) return "knob " + std::to_string(n - 17);
  return "control " + std::to_string(n);
}

// Any number that is neither a pad nor a knob is called "slider".
const char* ControlKind(int n) { return IsPad(n) ? "pad" : IsKnob(n) ? "knob" : "slider"; }

std::string DataTypeText(int control, int32_t v) { return FieldValueText({control, FieldKind::DataType}, v); }

std::string GlobalText(int index, int32_t v) {
  // An index without a global list prints the bare number.
  if (index < 0 || index >= 8) return std::to_string(v);
  return FieldValueText(GlobalField(index), v);
}

}  // namespace vlx
