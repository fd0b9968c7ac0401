// View > Filter...: a check box per message class the log can show and per
// channel; what is ticked is shown in the log. UI thread only.
#pragma once

#include <QDialog>
#include <array>

#include "monitor/core/eventfilter.h"

class QCheckBox;

namespace korvane {

class TFilterDialog : public QDialog {
  Q_OBJECT

 public:
  explicit TFilterDialog(const TEventFilter& filter, QWidget* parent = nullptr);

  // The filter the boxes say; a class without a box keeps its setting.
  TEventFilter Filter() const;
  // Null for a class the log never shows (MTC quarter frames).
  QCheckBox* ClassBox(TMessageClass c) const { return classBoxes_[static_cast<std::size_t>(c)]; }
  // Channel 1 to 16.
  QCheckBox* ChannelBox(int channel) const {
    return channelBoxes_[static_cast<std::size_t>(channel - 1)];
  }

 private:
  TEventFilter start_;
  std::array<QCheckBox*, kMessageClassCount> classBoxes_{};
  std::array<QCheckBox*, 16> channelBoxes_{};
};

}  // namespace korvane
