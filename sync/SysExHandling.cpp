// Received System Exclusive messages: tokens, the three recognisers, and
// the hand-over of a dump to the window's thread.
#include "app/Unit1.h"

void TForm1::SysExReceived(int32_t port, vlx::TByteStream& stream) {
  std::lock_guard<std::recursive_mutex> lock(SysExLock);
  SysExPortIndex = port;

  vlx::TokenizeSysEx(stream, RxTokens);
  const vlx::TReceived received = Conversation.Receive(port, RxTokens);
  if (received.Kind.IdentityReply && DiscoveryMode == 2) ChooseDevicePortFromReply();
  // The table and the editor belong to the window's thread: the dump goes
  // there, and only the latest of several waiting dumps is applied.
  if (received.TakeDumpNow)
    QMetaObject::invokeMethod(this, [this] { Guarded([this] { AnalysisData(); }); }, Qt::QueuedConnection);
}

void TForm1::AnalysisData() {
  const std::optional<vlx::TRxTokens> dump = Conversation.TakeDump();
  if (!dump) return;
  // Asked for or not (another program on the controller's ports may have
  // asked), the dump is one step: Ctrl+Z brings back what it replaced.
  UndoStep step(*this);
  vlx::ApplyDump(*dump, ParaTable);
  RegainData();
  Conversation.DumpApplied();
}
