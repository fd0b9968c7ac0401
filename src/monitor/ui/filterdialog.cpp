/*
 * Shows one check box per loggable message class and one per channel, ticked where the given
 * TEventFilter shows them. The constructor keeps a copy of the starting filter. Filter() lays the
 * boxes' states over that copy, so any class without a box keeps its setting. The caller reads
 * Filter() after the dialog is accepted. Show All only ticks boxes, and OK and Cancel just close
 * the dialog.
 */
#include "monitor/ui/filterdialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvane {

// start_ is a copy, so the caller's filter is never changed by the dialog.
TFilterDialog::TFilterDialog(const TEventFilter& filter, QWidget* parent)
    : QDialog(parent), start_(filter) {
  setWindowTitle(QStringLiteral("Filter"));
  auto* layout = new QVBoxLayout(this);

  auto* note = new QLabel(QStringLiteral(
      "Ticked messages are shown in the log. The filter hides lines from the log only: "
      "thru, dump capture, the timecode display and the Active Sensing lamp still see "
      "every message."));
  note->setWordWrap(true);
  layout->addWidget(note);
  // Active Sensing has a switch of its own before this one; the user sees
  // here how the two combine rather than guessing why a ticked box shows
  // nothing.
  auto* sensingNote = new QLabel(QStringLiteral(
      "Active Sensing is logged only while View > Show AS is on and its box here is "
      "ticked (View > Hide Clock and Active Sensing unticks it and Timing Clock). MTC "
      "quarter frames are never logged: they run the timecode display."));
  sensingNote->setObjectName(QStringLiteral("SensingNote"));
  sensingNote->setWordWrap(true);
  layout->addWidget(sensingNote);

  auto* classes = new QGroupBox(QStringLiteral("Messages"));
  auto* classGrid = new QGridLayout(classes);
  // place counts only the boxes actually made, so skipping quarter frames leaves no gap. Boxes
  // fill columns of eight rows: place 7 is row 7, column 0, and place 8 is row 0, column 1.
  int place = 0;
  for (int i = 0; i < kMessageClassCount; ++i) {
    const auto c = static_cast<TMessageClass>(i);
    // The log never shows quarter frames, so a box for them would promise
    // what no setting can give; their bit is kept as it came.
    if (c == TMessageClass::MtcQuarterFrame) continue;
    auto* box = new QCheckBox(QString::fromLatin1(MessageClassName(c)));
    // A ticked box means the class is shown, the opposite of hidden.
    box->setChecked(!filter.ClassHidden(c));
    // The array is indexed by class number, not by place, so ClassBox and Filter find each box by
    // its class. The skipped class keeps a null entry.
    classBoxes_[static_cast<std::size_t>(i)] = box;
    classGrid->addWidget(box, place % 8, place / 8);
    ++place;
  }
  layout->addWidget(classes);

  auto* channels = new QGroupBox(QStringLiteral("Channels (of channel messages)"));
  auto* channelGrid = new QGridLayout(channels);
  for (int channel = 1; channel <= 16; ++channel) {
    auto* box = new QCheckBox(QString::number(channel));
    box->setChecked(!filter.ChannelHidden(channel));
    channelBoxes_[static_cast<std::size_t>(channel - 1)] = box;
    // Two rows of eight: channel 8 goes to row 0, column 7, and channel 9 to row 1, column 0.
    channelGrid->addWidget(box, (channel - 1) / 8, (channel - 1) % 8);
  }
  layout->addWidget(channels);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  QPushButton* showAll =
      buttons->addButton(QStringLiteral("Show All"), QDialogButtonBox::ResetRole);
  // Ticks every box that exists, skipping the null quarter-frame entry. The filter itself changes
  // only when the caller reads Filter after OK.
  connect(showAll, &QPushButton::clicked, this, [this] {
    for (QCheckBox* box : classBoxes_)
      if (box != nullptr) box->setChecked(true);
    for (QCheckBox* box : channelBoxes_) box->setChecked(true);
  });
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
}

TEventFilter TFilterDialog::Filter() const {
  // Starting from the copy keeps the quarter-frame bit and anything else the boxes do not cover.
  TEventFilter filter = start_;
  for (int i = 0; i < kMessageClassCount; ++i) {
    // The quarter-frame class has no box, so its entry is null and is skipped.
    if (const QCheckBox* box = classBoxes_[static_cast<std::size_t>(i)])
      filter.SetClassHidden(static_cast<TMessageClass>(i), !box->isChecked());
  }
  for (int channel = 1; channel <= 16; ++channel)
    filter.SetChannelHidden(channel, !ChannelBox(channel)->isChecked());
  return filter;
}

}  // namespace korvane
