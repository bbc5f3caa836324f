// Bounded changes of a pipeline's state, each pipeline's made in order on one worker of a
// thread pool, with a count of the pipelines whose changes outlast their bound.
#include "video/StateChanges.h"

#include "utils/ofHandOver.h"
#include "utils/ofLog.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace {

const char* const kModule = "ofVideoPlayer";

std::atomic<long long> gBoundMs{2000};

struct Change {
    GstState state;
    std::function<void(GstElement*)> work;  // done instead of a change of state, when set
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    bool late = false;  // the caller stopped waiting: its pipeline is counted as stuck
};

// The changes of one pipeline, made one at a time in the order asked, by one worker at a
// time, and never back up once it was asked to go down to NULL: a park and the release
// that gave up on it wait in line behind each other, and a READY coming last would leave
// the pipeline to be finalised short of NULL. A stuck pipeline thus holds one worker,
// however many changes wait behind the stuck one. Lives as long as the pipeline (its
// qdata); the worker holds a reference to the pipeline while it works.
struct Order {
    std::mutex mutex;
    std::deque<std::shared_ptr<Change>> waiting;  // asked for, not begun
    bool working = false;                         // a worker is on this pipeline's changes
    bool down = false;                            // NULL asked for
    int late = 0;                                 // its changes that are late and not done (gLate's lock)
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

// Pipelines with a late change that has not ended, for the whole process: each counts once,
// however many of its changes wait behind the stuck one. Never destroyed: a worker may end
// after main() has.
struct Late {
    std::mutex mutex;
    int pipelines = 0;
};

Late& late() {
    static Late* l = new Late;
    return *l;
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

void finish(Order& order, Change& change) {
    std::lock_guard<std::mutex> counting(late().mutex);
    std::lock_guard<std::mutex> lock(change.mutex);
    change.done = true;
    if (change.late && --order.late == 0) --late().pipelines;
    change.finished.notify_all();
}

// One pipeline's changes, in order, until none waits. The job is the pipeline, held.
void runChanges(gpointer job, gpointer) {
    ofHandOverScope handOver;
    auto* element = static_cast<GstElement*>(job);
    Order& order = *orderOf(element);
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(hold().mutex);
            hold().released.wait(lock, [] { return !hold().on; });
        }
        std::shared_ptr<Change> change;
        bool skip = false;
        {
            std::lock_guard<std::mutex> lock(order.mutex);
            if (order.waiting.empty()) {
                order.working = false;
                break;
            }
            change = std::move(order.waiting.front());
            order.waiting.pop_front();
            skip = (change->work || change->state != GST_STATE_NULL) && order.down;
        }
        if (change->work && !skip) change->work(element);
        else if (!skip) gst_element_set_state(element, change->state);
        finish(order, *change);
    }
    // The last reference may be this one: the pipeline is then finalised here.
    gst_object_unref(element);
}

// Workers are GLib's shared pool threads: one that finished waits a while for the next
// job instead of a thread being started for each. The pool needs no bound of its own: a
// pipeline holds at most one worker, and loads stop while too many are stuck (the player's
// rule), so the workers are at most the stuck pipelines and the live movies' own.
GThreadPool* workers() {
    static GThreadPool* pool = g_thread_pool_new(runChanges, nullptr, -1, FALSE, nullptr);
    return pool;
}

}  // namespace

namespace {

// Puts the change in line behind the pipeline's others, and sets a worker on them if none is.
void queue(GstElement* element, Order& order, const std::shared_ptr<Change>& change, const std::string& path) {
    bool start = false;
    {
        std::lock_guard<std::mutex> lock(order.mutex);
        if (change->state == GST_STATE_NULL) order.down = true;
        order.waiting.push_back(change);
        start = !order.working;
        order.working = true;
    }
    if (start) {
        gpointer job = gst_object_ref(element);
        ofHandOver();
        GError* error = nullptr;
        // A worker that cannot be started leaves the job queued for the next one that is
        // free; it is waited for as usual. Not made here instead: when threads have run
        // out, the pipeline's own streaming tasks may have failed to start too, and
        // stopping one of those waits for it for good. Said once until workers start again.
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
    }
}

}  // namespace

void changeLater(GstElement* element, const std::string& path, std::function<void(GstElement*)> work) {
    auto change = std::make_shared<Change>();
    change->state = GST_STATE_VOID_PENDING;
    change->work = std::move(work);
    queue(element, *orderOf(element), change, path);
}

bool changeStateWithin(GstElement* element, GstState state, const std::string& path,
                       std::chrono::milliseconds bound) {
    auto change = std::make_shared<Change>();
    change->state = state;
    Order& order = *orderOf(element);
    queue(element, order, change, path);
    // Behind a change that is already late there is nothing to wait for: this one comes
    // when that one ends, if ever.
    bool stuck = false;
    {
        std::lock_guard<std::mutex> counting(late().mutex);
        stuck = order.late > 0;
    }
    {
        std::unique_lock<std::mutex> lock(change->mutex);
        if (change->finished.wait_for(lock, stuck ? std::chrono::milliseconds(0) : bound,
                                      [&] { return change->done; }))
            return true;
    }
    std::lock_guard<std::mutex> counting(late().mutex);
    std::lock_guard<std::mutex> lock(change->mutex);
    if (change->done) return true;
    change->late = true;
    if (order.late++ == 0) ++late().pipelines;
    return false;
}

int pipelinesStillChanging() {
    std::lock_guard<std::mutex> lock(late().mutex);
    return late().pipelines;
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
