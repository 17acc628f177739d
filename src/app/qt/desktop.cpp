#include "app/qt/desktop.h"

#include <QApplication>
#include <QComboBox>
#include <QStyleFactory>

#include <cstdio>

#include "app/qt/single_instance.h"
#include "app/qt/forms/widgets.h"
#include "app/qt/texts.h"
#include "os/platform.h"
#include "procedure/texts.h"
#include "shell/main_form.h"
#include "shell/texts.h"

namespace tav {

void DisableDpiScaling() { qputenv("QT_ENABLE_HIGHDPI_SCALING", "0"); }

void SetUpDesktopLook() {
  QApplication::setQuitOnLastWindowClosed(false);  // the program ends by its own request only
  if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) QApplication::setStyle(fusion);
  QPalette pal = QApplication::palette();
  pal.setColor(QPalette::Window, QColor(0xf0, 0xf0, 0xf0));
  pal.setColor(QPalette::Button, QColor(0xf0, 0xf0, 0xf0));
  QApplication::setPalette(pal);
  QFont f;
  f.setFamilies(FontFamiliesFor(kFormFont));
  f.setStyleHint(QFont::SansSerif);
  f.setPixelSize(12);
  QApplication::setFont(f);
}

Desktop::Desktop(const DeviceFactory& make_device, PortLister ports)
    : device_(make_device ? make_device(loop_) : MakeSerialDevice(loop_)),
      tracer_(
          *device_, [this] { return loop_.Now(); }, {},
          [this](const std::string& line) {
            if (windows_) windows_->View().Trace(line);
          }),
      port_(tracer_, make_device ? nullptr : &SystemPortLocks(), make_device ? nullptr : &SystemPortDirectory()),
      ports_(ports ? std::move(ports) : make_device ? PortLister() : PortLister(ListPorts)),
      app_(loop_, ui_),
      inhibitor_(QDBusConnection::systemBus()) {}

Desktop::~Desktop() {
  run_watch_.reset();
  inhibitor_.SetHeld(false);
  // The windows go before the forms they watch.
  ui_.DetachAll();
  windows_.reset();
}

void Desktop::Start(const std::string& first_arg, const QString& socket_path) {
  windows_ = std::make_unique<FormSet>(app_, port_, first_arg);
  // The window shows nothing of it; a failure is left on standard error.
  windows_->KeepSettingsBackups([](const std::string&, const std::string& error) {
    if (!error.empty()) std::fputs(Format(qt_texts::kBackupNotKept, {{"error", error}}).c_str(), stderr);
  });
  windows_->TraceFrom(&tracer_);
  windows_->KeepRunRecords(RunRecordFolder(), std::string("ta-verup ") + texts::kUtilityVersion,
                           [](const std::string& error) {
                             std::fputs(Format(qt_texts::kRecordNotKept, {{"error", error}}).c_str(), stderr);
                           });
  TMain_Form& main = windows_->Main();
  // The ports as the system has them now, after COM1..COM9, read again
  // whenever the box opens.
  main.PortLister = ports_;
  main.ReadPortRows();
  ui_.Attach(main);
  ui_.Attach(windows_->VerCheck());
  ui_.Attach(windows_->Status());
  run_watch_ = std::make_unique<RunWatch>(*windows_, [this] { inhibitor_.SetHeld(run_watch_->UnderWay()); });
  // A run that ends while the window is behind others asks for the user's
  // attention (the taskbar entry or the window's urgency, as the desktop
  // shows it); the window in front is left as it is.
  windows_->View().OnEnding([this](const RunEnding&) {
    if (FormWindow* w = ui_.WindowOf(windows_->Main())) QApplication::alert(w);
  });

  // Which device each port name stands for, whenever the rows are read.
  auto show_devices = [this, &main] {
    FormWindow* window = ui_.WindowOf(main);
    if (auto* box = window ? qobject_cast<QComboBox*>(window->WidgetOf(main.CBox_com)) : nullptr)
      for (int i = 0; i < box->count(); ++i)
        if (!box->itemData(i, Qt::ToolTipRole).isValid())
          box->setItemData(i, ToQt(ResolvePortDevice(FromQt(box->itemText(i)))), Qt::ToolTipRole);
  };
  show_devices();
  main.CBox_com.Subscribe([show_devices](Control&) { show_devices(); });

  if (app_.Terminated()) return;  // the start-up question was not answered OK
  if (!socket_path.isEmpty() &&
      !beacon_.Listen(socket_path, [this] { ui_.WindowOf(windows_->Main())->BringToFront(); }))
    std::fprintf(stderr, "ta-verup: cannot listen at %s\n", socket_path.toLocal8Bit().constData());
  main.Show();
}

int Desktop::Run() {
  app_.Run();
  return 0;
}

int DesktopMain(int argc, char** argv) {
  InstanceLock lock;
  const std::string dir = UserRuntimeDir();
  const InstanceLock::State state = lock.Acquire(dir, kInstanceName);
  const QString socket_path = dir.empty() ? QString() : QString::fromStdString(InstanceSocketPath(dir, kInstanceName));
  if (state == InstanceLock::State::HeldElsewhere) {
    // Another copy runs: bring its window up (if it has one yet) and end.
    QCoreApplication core(argc, argv);
    AskRunningCopyToRaise(socket_path);
    return 0;
  }
  if (state == InstanceLock::State::Unavailable)
    std::fprintf(stderr, "ta-verup: no instance lock in the runtime directory; a second copy will not be noticed\n");

  DisableDpiScaling();
  QApplication qapp(argc, argv);  // takes Qt's own options out of argv
  SetUpDesktopLook();
  const std::string first_arg = argc > 1 && argv[1] ? argv[1] : "";
  Desktop desktop;
  desktop.Start(first_arg, state == InstanceLock::State::Acquired ? socket_path : QString());
  return desktop.Run();
}

}  // namespace tav
