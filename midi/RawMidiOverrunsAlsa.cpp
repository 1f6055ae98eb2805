// The sequencer's side of RawMidiOverruns: which sound card a client is.
#include <alsa/asoundlib.h>
#include <unistd.h>

#include "midi/RawMidiOverruns.h"

namespace vlx {

// Returns null for a null seq, an unreadable client, a non-kernel client, a client with no card,
// or a /proc file that cannot be read.
std::unique_ptr<RawMidiOverruns> RawMidiOverruns::ForSequencerPort(snd_seq_t* seq, int client, int port,
                                                                   std::string procRoot) {
  snd_seq_client_info_t* info = nullptr;
  snd_seq_client_info_alloca(&info);
  if (seq == nullptr || snd_seq_get_any_client_info(seq, client, info) < 0) return nullptr;
  if (snd_seq_client_info_get_type(info) != SND_SEQ_KERNEL_CLIENT) return nullptr;
  const RawMidiAddress address = RawMidiAddressOfPort(snd_seq_client_info_get_card(info), port);
  // A card number below 0 (no sound card) yields the default address, whose Card is -1.
  if (address.Card < 0) return nullptr;
  const std::string file =
      procRoot + "/card" + std::to_string(address.Card) + "/midi" + std::to_string(address.Device);
  // An unreadable file gets no follower at all, instead of one that always counts 0.
  if (::access(file.c_str(), R_OK) != 0) return nullptr;
  return std::make_unique<RawMidiOverruns>(address, std::move(procRoot));
}

}  // namespace vlx
