/*
 * Wraps QFileDialog in TFileDialog, whose public fields are set before Execute and read back after
 * it. A single process-wide hook, once set, replaces every Execute, so no dialog appears.
 * QtFilterText turns the "Name|pattern" filters into Qt's form for the dialog. ConfirmReplace asks
 * separately about overwriting, for a name the caller changes after the dialog returns.
 */
#include "monitor/ui/filedialog.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QMessageBox>
#include <QStringList>
#include <utility>

namespace korvane {
namespace {
FileDialogHook& Hook() {
  static FileDialogHook hook;
  return hook;
}
}  // namespace

FileDialogHook SetFileDialogHook(FileDialogHook hook) {
  return std::exchange(Hook(), std::move(hook));
}

// Names and patterns pair up two at a time, with ';' between patterns becoming a space. For
// example, "Sysex|*.syx;*.SYX|All|*.*" becomes "Sysex (*.syx *.SYX);;All (*.*)". A trailing name
// with no pattern is dropped, and an empty filter yields an empty string.
std::string QtFilterText(const std::string& filter) {
  const QStringList parts = QString::fromStdString(filter).split(u'|');
  QStringList entries;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
    entries << QStringLiteral("%1 (%2)").arg(parts[i], QString(parts[i + 1]).replace(u';', u' '));
  return entries.join(QStringLiteral(";;")).toStdString();
}

bool ConfirmReplace(QWidget* parent, const std::string& path) {
  const QString name = QString::fromStdString(path);
  // A pipe or a device is written to, not replaced.
  if (!QFileInfo(name).isFile()) return true;
  const QMessageBox::StandardButton answer = QMessageBox::question(
      parent, QStringLiteral("Confirm Save As"),
      QStringLiteral("%1 already exists.\nDo you want to replace it?").arg(name),
      QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
  return answer == QMessageBox::Yes;
}

bool TFileDialog::Execute(QWidget* parent) {
  // When a hook is set, it decides the result and may change any field; nothing below runs.
  if (Hook()) return Hook()(*this);
  QFileDialog dialog(parent, QString::fromStdString(Title));
  dialog.setAcceptMode(Kind == TFileDialogKind::Save ? QFileDialog::AcceptSave
                                                     : QFileDialog::AcceptOpen);
  // Without the create prompt the open dialog would insist on an existing file.
  dialog.setFileMode(Kind == TFileDialogKind::Open && !CreatePrompt ? QFileDialog::ExistingFile
                                                                    : QFileDialog::AnyFile);
  // Qt asks about overwriting only for a save dialog that wants the prompt.
  dialog.setOption(QFileDialog::DontConfirmOverwrite,
                   !(OverwritePrompt && Kind == TFileDialogKind::Save));
  dialog.setOption(QFileDialog::ReadOnly, false);
  if (!Filter.empty())
    dialog.setNameFilters(QString::fromStdString(QtFilterText(Filter)).split(QStringLiteral(";;")));
  if (!FileName.empty()) dialog.selectFile(QString::fromStdString(FileName));
  QCheckBox* option = nullptr;
  if (!OptionText.empty()) {
    // A platform's own dialog takes no widget of ours: Qt's own does.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    option = new QCheckBox(QString::fromStdString(OptionText), &dialog);
    option->setObjectName(QStringLiteral("option"));
    option->setChecked(Option);
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout()))
      grid->addWidget(option, grid->rowCount(), 0, 1, grid->columnCount());
  }
  // On cancel, FileName, Option and FilterIndex keep the values they had before Execute.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  if (option != nullptr) Option = option->isChecked();
  FileName = dialog.selectedFiles().constFirst().toStdString();
  // The +1 counts filters from 1, so the first filter is 1. A selected filter missing from the
  // list gives -1 + 1 = 0.
  FilterIndex = static_cast<int>(dialog.nameFilters().indexOf(dialog.selectedNameFilter())) + 1;
  return true;
}

}  // namespace korvane
