#include "monitor/ui/logpanel.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QStatusBar>
#include <QToolButton>
#include <algorithm>
#include <initializer_list>
#include <utility>

#include "controls/lineview.h"
#include "midi/mididefs.h"
#include "monitor/core/csvlog.h"
#include "monitor/core/logfile.h"
#include "monitor/core/monprocs.h"
#include "monitor/core/settings.h"
#include "monitor/ui/errorreport.h"
#include "monitor/ui/filedialog.h"

namespace korvane {

TLogPanel::TLogPanel(TLiveInput& live, std::function<void()> takeLosses)
    : live_(live), takeLosses_(std::move(takeLosses)) {}

void TLogPanel::Build(QWidget* client, QStatusBar* statusBar, QLabel* upper, QLabel* lower) {
  upper_ = upper;
  lower_ = lower;
  // A view over the history, which makes a line's text only when it is
  // painted. Wrapped at the view's width, no scroll bars until the history
  // is made longer than the 255 lines the log always kept.
  View = new TLineView(client);
  View->SetLineText([this](std::uint64_t line) { return QString::fromLatin1(LineText(line)); });
  history_.AppendNoMessage();
  ShowLines();
  connect(View, &TLineView::HoldingChanged, this,
          [this](bool holding) { RunGuarded([this, holding] { HoldingChanged(holding); }); });

  // Shown only while they have something to say: the default window's
  // status bar looks as it always did.
  Lpaused = new QLabel(statusBar);
  Llost = new QLabel(statusBar);
  Lfiltered = new QLabel(statusBar);
  for (QLabel* label : {Lpaused, Llost, Lfiltered}) {
    label->setTextFormat(Qt::PlainText);
    label->hide();
    statusBar->addPermanentWidget(label);
  }

  // The find bar, under the log while it is open.
  FindBar = new QWidget(client);
  auto* findLayout = new QHBoxLayout(FindBar);
  findLayout->setContentsMargins(2, 1, 2, 1);
  FindText = new QLineEdit(FindBar);
  FindText->setPlaceholderText(QStringLiteral("Find in the log"));
  FindHex = new QCheckBox(QStringLiteral("Hex bytes"), FindBar);
  FindPrevious = new QToolButton(FindBar);
  FindPrevious->setText(QStringLiteral("Previous"));
  FindNext = new QToolButton(FindBar);
  FindNext->setText(QStringLiteral("Next"));
  FindStatus = new QLabel(FindBar);
  auto* findClose = new QToolButton(FindBar);
  findClose->setText(QStringLiteral("Close"));
  findLayout->addWidget(FindText, 1);
  findLayout->addWidget(FindHex);
  findLayout->addWidget(FindPrevious);
  findLayout->addWidget(FindNext);
  findLayout->addWidget(FindStatus);
  findLayout->addWidget(findClose);
  FindBar->hide();
  connect(FindText, &QLineEdit::returnPressed, this,
          [this] { RunGuarded([this] { Find(true); }); });
  connect(FindNext, &QToolButton::clicked, this, [this] { RunGuarded([this] { Find(true); }); });
  connect(FindPrevious, &QToolButton::clicked, this,
          [this] { RunGuarded([this] { Find(false); }); });
  // A changed question starts the search anew.
  auto forget = [this] {
    findQueryValid_ = false;
    FindStatus->clear();
  };
  connect(FindText, &QLineEdit::textChanged, this, forget);
  connect(FindHex, &QCheckBox::toggled, this, forget);
  connect(findClose, &QToolButton::clicked, this, [this] { CloseFind(); });
  // Escape in the bar closes it, as in every find bar.
  for (QWidget* w :
       std::initializer_list<QWidget*>{FindText, FindHex, FindPrevious, FindNext, findClose})
    w->installEventFilter(this);
}

void TLogPanel::LayOut(int top, int width, int height) {
  top_ = top;
  width_ = width;
  height_ = height;
  const int findHeight =
      FindBar->isVisibleTo(FindBar->parentWidget()) ? FindBar->sizeHint().height() : 0;
  const int logHeight = std::max(0, height - top - findHeight);
  View->setGeometry(0, top, width, logHeight);
  if (findHeight > 0) FindBar->setGeometry(0, top + logHeight, width, findHeight);
}

void TLogPanel::ReLayOut() {
  LayOut(top_, width_, height_);
}

// ---- Lines coming in ---------------------------------------------------------

void TLogPanel::Add(const TMyMidiEvent& event, bool smallView, bool keep) {
  if (smallView) {
    // The small view keeps no history: the filter applies as lines come.
    if (shown_.Filter().Hides(event)) return;
    smallPending_.append(QString::fromStdString(EventLineText(event)));
    if (smallPending_.size() > 2) smallPending_.removeFirst();
    ++smallPendingCount_;
  } else if (keep) {
    // Kept as a record; its text is made only if it is shown.
    history_.Append(event);
    historyChanged_ = true;
  }
}

void TLogPanel::Flush() {
  if (smallPendingCount_ > 0) {
    // The small view shows the last two lines, the newest below.
    if (smallPending_.size() >= 2) {
      upper_->setText(smallPending_[0]);
    } else {
      upper_->setText(lower_->text());
    }
    lower_->setText(smallPending_.constLast());
    smallPending_.clear();
    smallPendingCount_ = 0;
  }
  if (historyChanged_) {
    historyChanged_ = false;
    ShowLines();
  }
}

void TLogPanel::DropPending() noexcept {
  smallPending_.clear();
  smallPendingCount_ = 0;
}

void TLogPanel::ShowLines() {
  shown_.Sync();
  View->SetLines(shown_.First(), shown_.End());
}

void TLogPanel::Clear() {
  ClearHistory();
  heldFrom_ = shown_.End();
  UpdateStatus();  // what was lost before the Clear is taken in, then forgotten
  live_.Loss().Reset();
  UpdateStatus();
}

void TLogPanel::ClearHistory() {
  history_.Clear();
  ShowLines();
}

// ---- The log as a record ---------------------------------------------------

void TLogPanel::SetPaused(bool paused) {
  View->SetFrozen(paused);
  UpdateStatus();
}

void TLogPanel::HoldingChanged(bool holding) {
  if (holding) heldFrom_ = shown_.End();
  UpdateStatus();
}

void TLogPanel::SetHistorySize(int size) {
  ApplyHistorySize(static_cast<std::size_t>(std::max(size, 0)));
  // Only this key of section "Korvane" changes; the rest of the file stays.
  const std::size_t capacity = history_.Capacity();
  Settings().Change([capacity](TIniText& ini) { WriteHistorySize(ini, capacity); });
}

void TLogPanel::Load(const TIniText& ini) {
  ApplyHistorySize(ReadHistorySize(ini));
  viewSettings_ = ReadLogViewSettings(ini);
  ApplyViewSettings();
}

void TLogPanel::ApplyHistorySize(std::size_t size) {
  history_.SetCapacity(
      std::clamp(size, TEventHistory::kDefaultCapacity, TEventHistory::kMaxCapacity));
  View->SetHoldOnScroll(history_.Capacity() > TEventHistory::kDefaultCapacity);
  ShowLines();
}

std::uint64_t TLogPanel::Save(const std::string& path, bool csv, bool wholeSysex) const {
  // The selection if there is one, else all that is kept; the text as shown.
  auto [first, end] = View->Selection();
  if (first >= end) {
    first = View->FirstLine();
    end = View->EndLine();
  }
  if (csv) {
    // Rows of the events shown; a line that holds none has no row.
    WriteCsvFile(path, first, end, [this](std::uint64_t line) {
      return line >= shown_.First() && line < shown_.End()
                 ? CsvRow(history_, shown_.HistoryLine(line), decodeOptions_)
                 : std::string();
    });
    return end - first;
  }
  TWholeSysexLog whole(history_, viewSettings_.Decoded, decodeOptions_);
  return WriteLogFile(path, first, end, [&](std::uint64_t line) -> std::optional<std::string> {
    if (line < shown_.First() || line >= shown_.End()) return View->Text(line).toStdString();
    return wholeSysex ? whole.LineText(shown_.HistoryLine(line)) : LineText(line);
  });
}

QString TLogPanel::SaveChosen(const TFileDialog& dialog, bool wholeSysex) const {
  const std::string& chosen = dialog.FileName;
  const QString name = QString::fromStdString(chosen);
  const bool csv =
      dialog.FilterIndex == 2 || name.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive);
  // A bare name gets the extension of the form chosen.
  const std::string path =
      csv && QFileInfo(name).suffix().isEmpty() ? chosen + ".csv" : LogFilePath(chosen);
  const std::uint64_t lines = Save(path, csv, wholeSysex);
  return QStringLiteral("Log saved: ") + QString::number(lines) + QStringLiteral(" lines to ") +
         QString::fromStdString(path);
}

void TLogPanel::UpdateStatus() {
  if (takeLosses_) takeLosses_();
  auto show = [](QLabel* label, bool visible, const QString& text) {
    if (visible && label->text() != text) label->setText(text);
    if (label->isVisibleTo(label->parentWidget()) != visible) label->setVisible(visible);
  };
  const bool holding = View->Holding();
  // Held by Pause, or by the user scrolling back: each says which, so a
  // held view with Pause unticked does not read as paused.
  const QString held =
      View->Frozen() ? QStringLiteral("Paused: %1 new") : QStringLiteral("Scrolled back: %1 new");
  show(Lpaused, holding, holding ? held.arg(shown_.End() - heldFrom_) : QString());
  const std::uint64_t lost = live_.Loss().Total();
  show(Llost, lost > 0, lost > 0 ? QStringLiteral("Lost: %1").arg(lost) : QString());
  const std::uint64_t hidden = shown_.Hidden();
  show(Lfiltered, hidden > 0,
       hidden > 0 ? QStringLiteral("Filtered: %1 hidden").arg(hidden) : QString());
}

// ---- Seeing what matters ----------------------------------------------------

std::string TLogPanel::LineText(std::uint64_t line) const {
  if (line < shown_.First() || line >= shown_.End()) return {};
  return ShownLineText(history_, shown_.HistoryLine(line), viewSettings_.Decoded, decodeOptions_);
}

void TLogPanel::SetFilter(const TEventFilter& filter) {
  viewSettings_.Filter = filter;
  SaveViewSettings();
  ApplyViewSettings();
}

void TLogPanel::SetDecoded(bool decoded) {
  viewSettings_.Decoded = decoded;
  SaveViewSettings();
  ApplyViewSettings();
}

void TLogPanel::SetMiddleCIsC3(bool c3) {
  viewSettings_.MiddleCIsC3 = c3;
  SaveViewSettings();
  ApplyViewSettings();
}

void TLogPanel::SaveViewSettings() {
  // Only these keys of section "Korvane" change; the rest of the file stays.
  Settings().Change([this](TIniText& ini) { WriteLogViewSettings(ini, viewSettings_); });
}

void TLogPanel::ApplyViewSettings() {
  decodeOptions_.MiddleCIsC3 = viewSettings_.MiddleCIsC3;
  live_.SetFilter(viewSettings_.Filter);
  if (ViewSettingsApplied) ViewSettingsApplied();
  if (!(viewSettings_.Filter == shown_.Filter())) {
    // The view's numbers change with the filter: a selection or a match of
    // the old numbering means nothing now, and a frozen picture is taken
    // anew from the filtered lines.
    View->ClearSelection();
    found_.reset();
    const bool frozen = View->Frozen();
    if (frozen) View->SetFrozen(false);
    shown_.SetFilter(viewSettings_.Filter);
    ShowLines();
    if (frozen) View->SetFrozen(true);
    heldFrom_ = shown_.End();
    UpdateStatus();
  }
  // The text of the lines in view is made anew.
  View->viewport()->update();
}

// ---- Find -------------------------------------------------------------------

void TLogPanel::OpenFind() {
  FindBar->show();
  ReLayOut();
  FindText->setFocus();
  FindText->selectAll();
}

void TLogPanel::CloseFind() {
  FindBar->hide();
  findQueryValid_ = false;
  found_.reset();
  View->SetMarked(nullptr);
  ReLayOut();
}

bool TLogPanel::Find(bool forward) {
  if (!findQueryValid_) {
    std::string error;
    if (!ParseFindQuery(FindText->text().toStdString(), FindHex->isChecked(), findQuery_, error)) {
      FindStatus->setText(QString::fromStdString(error));
      View->SetMarked(nullptr);
      return false;
    }
    findQueryValid_ = true;
    found_.reset();
  }
  auto matches = [this](std::uint64_t line) {
    if (line < shown_.First() || line >= shown_.End()) return false;
    if (findQuery_.Hex) {
      std::uint8_t bytes[SysexTextLimit];
      const std::size_t n = history_.MessageBytes(shown_.HistoryLine(line), bytes, sizeof bytes);
      return BytesMatch(findQuery_, bytes, n);
    }
    return TextMatches(findQuery_, LineText(line));
  };
  found_ = FindLine(shown_.First(), shown_.End(), found_.value_or(shown_.End()), forward, matches);
  View->SetMarked(matches);
  if (!found_) {
    FindStatus->setText(QStringLiteral("Not found"));
    return false;
  }
  FindStatus->clear();
  View->ShowLine(*found_);
  return true;
}

bool TLogPanel::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && FindBar->isVisible()) {
    CloseFind();
    View->setFocus();
    return true;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace korvane
