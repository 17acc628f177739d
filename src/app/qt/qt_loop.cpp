#include "app/qt/qt_loop.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace tav {
namespace {

// Sees every event Qt delivers on this thread: its own work (painting,
// input) ends a look too, wherever its dispatcher happens to be.
class WorkSpotter : public QObject {
 public:
  explicit WorkSpotter(std::function<void()> on_event) : on_event_(std::move(on_event)) {}
  bool eventFilter(QObject*, QEvent*) override {
    on_event_();
    return false;
  }

 private:
  std::function<void()> on_event_;
};

}  // namespace

QtLoop::QtLoop() : epoch_(MonotonicNow()) {
  if (!QCoreApplication::instance()) throw std::logic_error("QtLoop needs a QCoreApplication");
  wake_notifier_ = std::make_unique<QSocketNotifier>(wake_.ReadFd(), QSocketNotifier::Read);
  QObject::connect(wake_notifier_.get(), &QSocketNotifier::activated, &context_, [this] {
    wake_.Drain();
    DispatchOurs();
  });

  timer_tick_.setSingleShot(true);
  timer_tick_.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer_tick_, &QTimer::timeout, &context_, [this] {
    armed_for_.reset();
    DispatchOurs();
  });
  sleep_limit_.setSingleShot(true);
  sleep_limit_.setTimerType(Qt::PreciseTimer);
  QObject::connect(&sleep_limit_, &QTimer::timeout, &context_, [] {});

  // Every Qt loop, ours or a modal dialog's, passes here before it sleeps.
  QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, &context_,
                   [this] {
                     ArmForNextTimer();
                     NoteLooking();
                   });
  // Qt's own waking and its events (nested dialogs included) end a look as well.
  if (CountsLateness()) {
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake, &context_,
                     [this] { NoteWorking(); });
    work_spotter_ = std::make_unique<WorkSpotter>([this] { NoteWorking(); });
    QCoreApplication::instance()->installEventFilter(work_spotter_.get());
  }
}

QtLoop::~QtLoop() {
  QObject::disconnect(QAbstractEventDispatcher::instance(), nullptr, &context_, nullptr);
  if (work_spotter_ && QCoreApplication::instance())
    QCoreApplication::instance()->removeEventFilter(work_spotter_.get());
  watches_.clear();
  dead_.clear();
  wake_notifier_.reset();
}

Micros QtLoop::Now() const { return MonotonicNow() - epoch_; }

void QtLoop::Wake() { wake_.Wake(); }

void QtLoop::ProcessMessages() {
  // Qt's queue is a look of its own; its events are work.
  NoteLooking();
  NoteWorking();
  BuryDead();
  // Right after a sleep Qt has just dispatched what woke it; another pass
  // would only poll every descriptor again for nothing.
  if (!std::exchange(just_pumped_, false)) QCoreApplication::processEvents(QEventLoop::AllEvents);
  EventLoop::ProcessMessages();
}

void QtLoop::SleepUntil(std::optional<Micros> deadline) {
  BuryDead();
  if (deadline) {
    const int ms = MsUntil(*deadline, Now());
    if (ms == 0) return;
    sleep_limit_.start(ms);
  }
  QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  sleep_limit_.stop();
  just_pumped_ = true;
}

void QtLoop::DispatchOurs() {
  DispatchPosted();
  DispatchDueTimers();
}

void QtLoop::ArmForNextTimer() {
  const std::optional<Micros> next = NextTimerDue();
  if (!next) {
    timer_tick_.stop();
    armed_for_.reset();
    return;
  }
  if (armed_for_ == next && timer_tick_.isActive()) return;
  armed_for_ = next;
  timer_tick_.start(MsUntil(*next, Now()));
}

void QtLoop::Guarded(const std::function<void()>& fn) {
  // Nothing may escape into Qt's event dispatch; without an error sink the
  // error can only be told on stderr.
  try {
    RunGuarded(fn);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ta-verup: %s\n", e.what());
  }
}

EventLoop::WatchId QtLoop::WatchFd(int fd, std::function<void()> on_readable) {
  const WatchId id = next_id_++;
  auto notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  QObject::connect(notifier.get(), &QSocketNotifier::activated, &context_, [this, id] {
    auto it = std::find_if(watches_.begin(), watches_.end(), [id](const Watch& w) { return w.id == id; });
    if (it == watches_.end() || !it->notifier->isEnabled()) return;
    auto cb = it->on_readable;  // the callback may unwatch itself
    ++in_callback_;
    Guarded(cb);
    --in_callback_;
  });
  watches_.push_back(Watch{id, std::move(notifier), std::move(on_readable)});
  return id;
}

void QtLoop::SetFdWatched(WatchId id, bool watched) {
  for (auto& w : watches_)
    if (w.id == id) w.notifier->setEnabled(watched);
}

void QtLoop::UnwatchFd(WatchId id) {
  auto it = std::find_if(watches_.begin(), watches_.end(), [id](const Watch& w) { return w.id == id; });
  if (it == watches_.end()) return;
  it->notifier->setEnabled(false);
  dead_.push_back(std::move(it->notifier));
  watches_.erase(it);
  BuryDead();
}

void QtLoop::BuryDead() {
  if (in_callback_ == 0) dead_.clear();
}

}  // namespace tav
