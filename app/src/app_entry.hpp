#pragma once

class QMainWindow;

namespace tav {

class MethodChannels;
struct ClientOptions;

// The library's entry point: the host hands over its one main window, the method channels it
// registered and the data directory and node the command line asked for (empty: the
// platform's directory and the build's node); the library puts its root view into the window.
// False when another process already runs on that data directory and has been asked to show
// its window: then this process shows nothing and ends.
bool startApplication(QMainWindow* window, MethodChannels* channels, const ClientOptions& options);

} // namespace tav
