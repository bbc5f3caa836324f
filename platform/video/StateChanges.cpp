// Bounded changes of a pipeline's state, on the workers of a thread pool, with a count of
// those that outlast their bound.
#include "video/StateChanges.h"

#include "utils/ofHandOver.h"
#include "utils/ofLog.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace {

const char* const kModule = "ofVideoPlayer";

std::atomic<long long> gBoundMs{2000};

struct Change;

// The changes of one pipeline, made one at a time in the order they were asked for, and
// never back up once it was asked to go down to NULL: a park and then the release that
// gave up on it may both be late, and run side by side once free; a READY coming last
// would leave the pipeline to be finalised short of NULL. Lives as long as the pipeline
// (its qdata).
struct Order {
    std::mutex mutex;               // held while a change is made
    std::atomic<bool> down{false};  // NULL asked for
    std::mutex queueMutex;          // held only to queue or take a change
    std::deque<std::shared_ptr<Change>> queue;
};

Order* orderOf(GstElement* element) {
    static const GQuark key = g_quark_from_static_string("corvane-state-order");
    auto* order = static_cast<Order*>(g_object_get_qdata(G_OBJECT(element), key));
    if (order == nullptr) {
        order = new Order;
        g_object_set_qdata_full(G_OBJECT(element), key, order, [](gpointer o) {
            ofHandOver();
            delete static_cast<Order*>(o);
        });
    }
    return order;
}

struct Change {
    GstElement* element;  // held until the change is done
    Order* order;         // the element's, alive while it is held
    GstState state;
    std::function<void(GstElement*)> work;  // done instead of the change of state, when set
    std::string path;
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    bool late = false;    // the caller stopped waiting: counted as still going
};

// Late changes by file. Never destroyed: a worker may end after main() has.
struct LateChanges {
    std::mutex mutex;
    std::map<std::string, int> byPath;
};

LateChanges& lateChanges() {
    static LateChanges* late = new LateChanges;
    return *late;
}

void countLate(const std::string& path, int by) {
    LateChanges& late = lateChanges();
    std::lock_guard<std::mutex> lock(late.mutex);
    int& n = late.byPath[path];
    n += by;
    if (n <= 0) late.byPath.erase(path);
}

// Workers wait here while the tests hold them, as a stuck pipeline would.
struct Hold {
    std::mutex mutex;
    std::condition_variable released;
    bool on = false;
};

Hold& hold() {
    static Hold* h = new Hold;
    return *h;
}

// Each job makes one change of its pipeline: the one that pipeline asked for first of those
// not made yet, which need not be the job's own.
void runChange(gpointer job, gpointer) {
    ofHandOverScope handOver;
    std::unique_ptr<std::shared_ptr<Change>> held(static_cast<std::shared_ptr<Change>*>(job));
    Order& order = *(*held)->order;
    {
        std::unique_lock<std::mutex> lock(hold().mutex);
        hold().released.wait(lock, [] { return !hold().on; });
    }
    std::shared_ptr<Change> next;
    {
        std::lock_guard<std::mutex> lock(order.mutex);
        {
            std::lock_guard<std::mutex> queued(order.queueMutex);
            next = order.queue.front();
            order.queue.pop_front();
        }
        if (next->work && !order.down) next->work(next->element);
        else if (!next->work && (next->state == GST_STATE_NULL || !order.down))
            gst_element_set_state(next->element, next->state);
    }
    held.reset();
    Change& change = *next;
    // The last reference may be this one: the pipeline is then finalised here.
    gst_object_unref(change.element);
    std::lock_guard<std::mutex> lock(change.mutex);
    change.done = true;
    if (change.late) countLate(change.path, -1);
    change.finished.notify_all();
}

// Workers are GLib's shared pool threads: one that finished waits a while for the next
// change instead of a thread being started for each.
GThreadPool* workers() {
    static GThreadPool* pool = g_thread_pool_new(runChange, nullptr, -1, FALSE, nullptr);
    return pool;
}

}  // namespace

namespace {

// A change made and queued behind the pipeline's others; its job is still to be pushed.
std::shared_ptr<Change> makeChange(GstElement* element, GstState state, const std::string& path,
                                   std::function<void(GstElement*)> work = {}) {
    auto change = std::make_shared<Change>();
    change->element = GST_ELEMENT(gst_object_ref(element));
    change->order = orderOf(element);
    if (state == GST_STATE_NULL) change->order->down = true;
    change->state = state;
    change->work = std::move(work);
    change->path = path;
    std::lock_guard<std::mutex> queued(change->order->queueMutex);
    change->order->queue.push_back(change);
    return change;
}

}  // namespace

void changeLater(GstElement* element, const std::string& path, std::function<void(GstElement*)> work) {
    auto change = makeChange(element, GST_STATE_VOID_PENDING, path, std::move(work));
    auto* job = new std::shared_ptr<Change>(change);
    ofHandOver();
    // With no worker to be had it waits in the queue for the next one, as stops do.
    g_thread_pool_push(workers(), job, nullptr);
}

bool changeStateWithin(GstElement* element, GstState state, const std::string& path,
                       std::chrono::milliseconds bound) {
    auto change = makeChange(element, state, path);
    auto* job = new std::shared_ptr<Change>(change);
    ofHandOver();
    GError* error = nullptr;
    // A worker that cannot be started leaves the change queued for the next one that is
    // free; it is waited for as usual. Not made here instead: when threads have run out,
    // the pipeline's own streaming tasks may have failed to start too, and stopping one
    // of those waits for it for good. Said once until workers start again.
    static bool told = false;
    if (!g_thread_pool_push(workers(), job, &error)) {
        if (!told)
            ofLogError(kModule, std::string("cannot start a thread to stop \"") + path + "\" (" +
                                    (error ? error->message : "unknown error") + ")");
        told = true;
        g_clear_error(&error);
    } else {
        told = false;
    }
    std::unique_lock<std::mutex> lock(change->mutex);
    if (change->finished.wait_for(lock, bound, [&] { return change->done; })) return true;
    change->late = true;
    countLate(path, +1);
    return false;
}

int stateChangesStillGoing(const std::string& path) {
    LateChanges& late = lateChanges();
    std::lock_guard<std::mutex> lock(late.mutex);
    auto it = late.byPath.find(path);
    return it == late.byPath.end() ? 0 : it->second;
}

std::chrono::milliseconds stateChangeBound() { return std::chrono::milliseconds(gBoundMs.load()); }
void setStateChangeBound(std::chrono::milliseconds bound) { gBoundMs = bound.count(); }

void holdStateChanges(bool on) {
    {
        std::lock_guard<std::mutex> lock(hold().mutex);
        hold().on = on;
    }
    hold().released.notify_all();
}
