// Whether the editor's window is running and listening to the controller,
// as another program sees it in the MIDI service's port listing.
#pragma once

#include <string>
#include <vector>

#include "midi/MidiService.h"

namespace vlx {

// The editor's MIDI client name. On the ALSA sequencer and on JACK every
// open port of the editor belongs to one client of this name; JACK names a
// second editor's client "VLX210-01", a third "VLX210-02", ...
inline constexpr const char* EditorClientName = "VLX210";

// Whether the editor is running and has the controller's ports open, judged
// from the ports a MIDI service lists (the editor's MIDI client is "VLX210",
// or "VLX210-01" and so on on JACK when that name is taken). The
// editor's input port, which takes every dump the controller sends, is
// listed among the outputs of another program, its output port among the
// inputs: either one counts.
bool EditorIsConnected(const std::vector<MidiPortId>& inputs, const std::vector<MidiPortId>& outputs);

}  // namespace vlx
