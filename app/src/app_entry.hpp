#pragma once

class QMainWindow;

namespace tav {

class MethodChannels;

// The library's entry point: the host hands over its one main window and the method
// channels it registered; the library puts its root view into the window.
void startApplication(QMainWindow* window, MethodChannels* channels);

} // namespace tav
