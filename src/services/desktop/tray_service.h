#pragma once
// The system tray: icon, tooltip and menu.
namespace qn {

class WindowManagerService;

class TrayService {
public:
    static TrayService& instance();
    // Sets up the tray once; failures are logged inside.
    void initialize(WindowManagerService& window);
    // Keeps the view context for the tray's dialogs and rebuilds the menu.
    void setContext(void* viewContext);
    bool isInitialized() const { return _initialized; }

private:
    bool _initialized = false;
    void* _context = nullptr;
};

} // namespace qn
