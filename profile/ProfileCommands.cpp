// NEW, OPEN, SAVE, EXPORT and the hidden Save button.
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>

#include "app/Unit1.h"
#include "editor/ValueRule.h"
#include "profile/ProfileFile.h"
#include "profile/WholeProfile.h"

namespace {

// The chosen path with the extension of its file name replaced by ".cus".
QString WithProfileExtension(const QString& path) {
  const int slash = path.lastIndexOf('/');
  const int dot = path.lastIndexOf('.');
  if (dot > slash) return path.left(dot) + ".cus";
  return path + ".cus";
}

// The file name without its folder and without its extension.
QString ProfileCaption(const QString& path) {
  const QString name = QFileInfo(path).fileName();
  const int dot = name.lastIndexOf('.');
  return dot < 0 ? name : name.left(dot);
}

// A .cus name beside path that is not path itself: what the save dialog
// suggests when path is no whole profile.
QString OtherProfileName(const QString& path) {
  QString name = WithProfileExtension(path);
  for (int i = 2; name == path || QFileInfo::exists(name); ++i)
    name = WithProfileExtension(path).chopped(4) + QString("-%1.cus").arg(i);
  return name;
}

QString FolderOf(const std::string& path) { return QFileInfo(QString::fromStdString(path)).absolutePath(); }

}  // namespace

void TForm1::BtnNEWClick(QObject*) {
  if (!Dialogs().Ask(this, "     Do you want to reset Editor software data?    ")) return;
  UndoStep step(*this);
  ResetPara();
  SaveParaToFile();
}

void TForm1::BtnOpenClick(QObject*) {
  const auto chosen = Dialogs().OpenFile(this, "Open file", "cus files (*.cus)", FolderOf(ProfilePath), "*.cus");
  if (!chosen) return;
  OpenProfile(*chosen);
}

void TForm1::OpenProfile(const QString& path) {
  // Also a file that fails part-way is one step: what it changed comes back.
  UndoStep step(*this);
  LbProFile->setText(ProfileCaption(path));
  ProfilePath = path.toStdString();
  LoadParaFromFile(ProfilePath);
  RegainData();
  MarkProfileSaved();
}

void TForm1::OpenFileOfCommandLine(const QString& path) {
  // Only a whole profile: anything else would be read as records, shown as
  // nonsense and offered to be written over.
  const vlx::TProfileFileCheck file = vlx::CheckWholeProfile(path.toStdString());
  if (file.Kind != vlx::ProfileFileKind::Whole) {
    Dialogs().Error(this, QString::fromStdString(vlx::NotOpenedText(file)));
    return;
  }
  // And only one it can load (a file it may not write is not loaded): tried
  // on a scratch table first, so that a refusal leaves the window as it was.
  try {
    vlx::TParaTable scratch;
    vlx::LoadProfileFile(path.toStdString(), scratch);
  } catch (const std::exception& e) {
    Dialogs().Error(this, "Not opened: " + path + ": " + QString::fromUtf8(e.what()) + ".");
    return;
  }
  OpenProfile(path);
}

void TForm1::BtnSaveClick(QObject*) {
  SaveCurrentPara();
  SaveParaToFile();
  Dialogs().Notice(this, "       Save the data successfully.     ");
}

void TForm1::BtnExportClick(QObject*) { ExportProfile(QString::fromStdString(ProfilePath)); }

bool TForm1::ExportProfile(const QString& suggested) {
  const auto chosen = Dialogs().SaveFile(this, "Save file", "All files (*)", FolderOf(ProfilePath), suggested);
  if (!chosen) return false;
  const std::string target = WithProfileExtension(*chosen).toStdString();
  SaveCurrentPara();
  vlx::WriteProfileFile(target, ParaTable);
  return true;
}

void TForm1::BtselfSaveClick(QObject*) {
  UndoStep step(*this);
  vlx::TParaRecord& r = ParaTable[CurrentControl];
  r.Value = vlx::ValueTextRule(EdtValue->text().toStdString());
  r.Channel = CmbChannel->ItemIndex();
  r.Disabled = CbEnable->isChecked() ? 0 : 1;
  r.DataType = CmbDataType->ItemIndex();
  r.ControlMode = CmbControlMode->ItemIndex();
  const QString name = EdtNameEditor->text();
  if (!name.isEmpty() && name != vlx::NamePlaceholder) r.Name.assign(name.toLatin1().toStdString());
  const auto globals = GlobalCombos();
  for (int i = 0; i < 8; ++i) ParaTable.GlobalBlock()[i] = globals[i]->ItemIndex();
  RememberShown();
}

vlx::TParaTable TForm1::ProfileAsSaveWrites() const {
  vlx::TParaTable table = ParaTable;
  StorePendingInto(table);
  return table;
}

void TForm1::MarkProfileSaved() {
  savedPath_ = ProfilePath;
  try {
    savedProfile_ = ProfileAsSaveWrites();
  } catch (const std::exception&) {
    savedProfile_ = ParaTable;
  }
}

bool TForm1::UnsavedChanges() const {
  try {
    // Undoing an OPEN goes back to the file before: compared with that file.
    if (ProfilePath != savedPath_) return !vlx::ProfileFileMatches(ProfilePath, ProfileAsSaveWrites());
    return !vlx::SameForUser(savedProfile_, ProfileAsSaveWrites());
  } catch (const std::exception&) {
    return true;  // a value SAVE would refuse: the question lets the user see it
  }
}

void TForm1::FormCloseQuery(bool& canClose) {
  canClose = true;
  if (!UnsavedChanges()) return;
  const vlx::TProfileFileCheck file = vlx::CheckWholeProfile(ProfilePath);
  if (file.Kind == vlx::ProfileFileKind::NotWhole) {
    // Never written over: the changes may go to another file instead.
    const QString text = "The changes are not saved. " + QString::fromStdString(file.Reason) +
                         ", and the editor does not write over it.\nDo you want to save the changes to another "
                         "file before closing?";
    switch (Dialogs().AskYesNoCancel(this, text)) {
      case IDialogs::Answer::No: return;
      case IDialogs::Answer::Cancel: canClose = false; return;
      case IDialogs::Answer::Yes: break;
    }
    canClose = false;
    canClose = ExportProfile(OtherProfileName(QString::fromStdString(ProfilePath)));
    return;
  }
  const QString text = "Do you want to save the changes to " + QString::fromStdString(ProfilePath) + " before closing?";
  switch (Dialogs().AskYesNoCancel(this, text)) {
    case IDialogs::Answer::No: return;
    case IDialogs::Answer::Cancel: canClose = false; return;
    case IDialogs::Answer::Yes: break;
  }
  // As SAVE stores and writes; a failure keeps the window open with its error.
  canClose = false;
  SaveCurrentPara();
  SaveParaToFile();
  canClose = true;
}

void TForm1::closeEvent(QCloseEvent* event) {
  bool canClose = false;
  Guarded([&] { FormCloseQuery(canClose); });
  if (canClose)
    event->accept();
  else
    event->ignore();
}
