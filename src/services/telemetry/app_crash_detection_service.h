#pragma once
// Crash-loop detection. The session-marker operations do nothing until start-up has initialised
// the key-value store and set storageReady.
namespace qn {

class AppCrashDetectionService {
public:
    static AppCrashDetectionService& instance();

    bool storageReady() const { return _storageReady; }
    void setStorageReady(bool ready) { _storageReady = ready; }

private:
    bool _storageReady = false;
};

} // namespace qn
