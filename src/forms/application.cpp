#include "forms/application.h"

#include <stdexcept>

namespace tav {
namespace {
Application* g_instance = nullptr;
}

ModalResult UiHost::RunModal(TForm& form) {
  Application& app = Application::Instance();
  form.Show();
  while (form.GetModalResult() == ModalResult::None && !app.Terminated()) app.WaitMessage();
  form.Hide();
  const ModalResult r = form.GetModalResult();
  return r == ModalResult::None ? ModalResult::Cancel : r;
}

std::optional<std::string> UiHost::OpenFileDialog(const std::string&) { return std::nullopt; }

Application::Application(EventLoop& loop, UiHost& ui) : loop_(loop), ui_(ui) {
  g_instance = this;
  loop_.SetErrorSink([this](const std::exception& e) { ShowException(e); });
}

Application::~Application() {
  loop_.SetErrorSink(nullptr);
  if (g_instance == this) g_instance = nullptr;
}

Application& Application::Instance() {
  if (!g_instance) throw std::logic_error("no application object");
  return *g_instance;
}

void Application::Terminate() {
  terminated_ = true;
  loop_.Wake();
}

void Application::ShowException(const std::exception& e) {
  ui_.MessageBox(e.what(), Title, MsgIcon::Error, MsgButtons::Ok);
}

void Application::Run() {
  while (!terminated_) loop_.WaitMessage();
}

}  // namespace tav
