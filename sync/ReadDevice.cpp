// SYNC TO PC: the controller's profile into the editor.
#include "app/Unit1.h"

void TForm1::BtnSyncPcClick(QObject*) {
  if (DeviceOffline > 0) {
    Dialogs().Notice(this, vlx::DeviceDisconnectedText);
    return;
  }
  if (!Dialogs().Ask(this, "    Do you want to synchronize device  data to Editor software?    ")) return;
  Conversation.Start(vlx::TWait::Read);
  OutputPorts().SendSysEx(DevicePort, vlx::DumpRequestText);
  TimerSyncPC->start();
}

void TForm1::TimerSyncPCTimer() {
  TransferTick(TimerSyncPC, vlx::TWait::Read, ProBarToPC,
               "      Device data successfully synchronized to the Editor software.     ");
}

void TForm1::TransferTick(QTimer* timer, vlx::TWait wait, QProgressBar* bar, const char* successText) {
  const vlx::TTickResult tick = Conversation.Tick(wait);
  if (tick.Answered) {
    timer->stop();
    bar->setValue(100);
    Dialogs().Notice(this, successText);  // modal: the bar stays full while it is open
    Conversation.Settle(wait);            // an answer that came while it was open is not announced
    bar->setValue(0);
  }
  if (tick.Stop) timer->stop();
}
