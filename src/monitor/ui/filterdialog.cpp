#include "monitor/ui/filterdialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvane {

TFilterDialog::TFilterDialog(const TEventFilter& filter, QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Filter"));
  auto* layout = new QVBoxLayout(this);

  auto* note = new QLabel(QStringLiteral(
      "Ticked messages are shown in the log. The filter hides lines from the log only: "
      "thru, dump capture, the timecode display and the Active Sensing lamp still see "
      "every message."));
  note->setWordWrap(true);
  layout->addWidget(note);

  auto* classes = new QGroupBox(QStringLiteral("Messages"));
  auto* classGrid = new QGridLayout(classes);
  for (int i = 0; i < kMessageClassCount; ++i) {
    const auto c = static_cast<TMessageClass>(i);
    auto* box = new QCheckBox(QString::fromLatin1(MessageClassName(c)));
    box->setChecked(!filter.ClassHidden(c));
    classBoxes_[static_cast<std::size_t>(i)] = box;
    classGrid->addWidget(box, i % 9, i / 9);
  }
  layout->addWidget(classes);

  auto* channels = new QGroupBox(QStringLiteral("Channels (of channel messages)"));
  auto* channelGrid = new QGridLayout(channels);
  for (int channel = 1; channel <= 16; ++channel) {
    auto* box = new QCheckBox(QString::number(channel));
    box->setChecked(!filter.ChannelHidden(channel));
    channelBoxes_[static_cast<std::size_t>(channel - 1)] = box;
    channelGrid->addWidget(box, (channel - 1) / 8, (channel - 1) % 8);
  }
  layout->addWidget(channels);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  QPushButton* showAll =
      buttons->addButton(QStringLiteral("Show All"), QDialogButtonBox::ResetRole);
  connect(showAll, &QPushButton::clicked, this, [this] {
    for (QCheckBox* box : classBoxes_) box->setChecked(true);
    for (QCheckBox* box : channelBoxes_) box->setChecked(true);
  });
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
}

TEventFilter TFilterDialog::Filter() const {
  TEventFilter filter;
  for (int i = 0; i < kMessageClassCount; ++i)
    filter.SetClassHidden(static_cast<TMessageClass>(i),
                          !classBoxes_[static_cast<std::size_t>(i)]->isChecked());
  for (int channel = 1; channel <= 16; ++channel)
    filter.SetChannelHidden(channel, !ChannelBox(channel)->isChecked());
  return filter;
}

}  // namespace korvane
