#include "service/FaultHandler.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/Immortal.h"
#include "service/CleanupList.h"

namespace pellan {
namespace {

// The runtime's default handler only aborts; handing over to it would turn the documented exit
// code into SIGABRT.
bool IsRuntimeDefault(std::terminate_handler handler) {
    if (handler == nullptr || handler == static_cast<std::terminate_handler>(&std::abort)) {
        return true;
    }
#if defined(__GLIBCXX__)
    if (handler == &__gnu_cxx::__verbose_terminate_handler) {
        return true;
    }
#endif
    return false;
}

// Which thread is running the clean-up list; 0 while nobody is.
std::atomic<pid_t> g_cleanupThread{0};

}  // namespace

FaultHandler& FaultHandler::Instance() {
    static Immortal<FaultHandler> instance;
    return instance.get();
}

FaultHandler::FaultHandler() {
    CleanupList& list = CleanupList::Instance();
    const std::terminate_handler previous = std::set_terminate(&FaultHandler::OnTerminate);
    previous_ = IsRuntimeDefault(previous) ? nullptr : previous;
    listener_.store(&list);
}

FaultHandler::~FaultHandler() = default;

void FaultHandler::SetListener(CleanupList* listener) {
    listener_.store(listener);
}

bool FaultHandler::SetEngineThread(pid_t /*threadId*/) {
    return true;
}

void FaultHandler::OnTerminate() noexcept {
    FaultHandler& self = Instance();
    const pid_t me = gettid();
    pid_t running = 0;
    if (g_cleanupThread.compare_exchange_strong(running, me)) {
        if (CleanupList* list = self.listener_.load()) {
            list->RunAll();
        }
    } else if (running != me) {
        // Another thread is already freeing everything and will end the process; running the
        // routines a second time would free the same objects twice.
        for (;;) {
            pause();
        }
    }
    // Reached once the list has run, or again from a routine that itself terminated: either way
    // the routines are not started over.
    if (self.previous_ != nullptr) {
        self.previous_();
    }
    // Other threads are still running, so static destructors must not run underneath them.
    std::_Exit(kAbnormalExitCode);
}

namespace {

// Both objects must exist before main runs, whether or not anything has appended yet.
[[maybe_unused]] const bool g_installedBeforeMain = (FaultHandler::Instance(), true);

}  // namespace
}  // namespace pellan

// Referenced from the link line of every program that uses this library, so that the
// initialiser above is never dropped by the static linker.
extern "C" void pellan_fault_handler_anchor() {}
