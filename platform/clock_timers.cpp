// Clock in 10 ms ticks, sleep, and the process's one timer queue: a circular
// list with a sentinel head sorted by expiry, counted in 64-bit ticks from a
// base that is reset whenever a timer is armed on an empty queue.
#include "platform/clock_timers.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>

#include "platform/debug_log.h"

namespace {

struct tm_state {
    const tm_clockops* clock;  // null: the real monotonic clock
    tm_node head;              // sentinel of the queue
    int64_t base_ms;           // queue base in clock milliseconds
    bool uptime_set;
    int64_t uptime_ms;
};
tm_state g_tm = {nullptr, {&g_tm.head, &g_tm.head, 0, nullptr, nullptr, 0}, 0, false, 0};

int64_t real_now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void real_sleep_ms(int64_t ms) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    timespec until = now;
    until.tv_sec += static_cast<time_t>(ms / 1000);
    until.tv_nsec += static_cast<long>((ms % 1000) * 1000000);
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    // An absolute deadline lets a signal interrupt the sleep without lengthening it.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

int64_t now_ms() {
    return g_tm.clock != nullptr ? g_tm.clock->now_ms() : real_now_ms();
}

int32_t clamp32(int64_t v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

void fill(tm_timeval* tv, int64_t ms) {
    tv->sec = static_cast<int32_t>(ms / 1000);
    tv->usec = static_cast<int32_t>((ms % 1000) * 1000);
}

// Ticks between two values by the suite's rule: borrow one second when the
// microseconds of the later value are smaller, then truncate towards zero.
// A base in the borrowed form (microseconds 1000000..1999999) is brought back
// first, so that both forms of one instant give the same count.
int64_t ticks_between(const tm_timeval* from, int64_t nsec, int64_t nusec) {
    int64_t bsec = from->sec;
    int64_t busec = from->usec;
    while (busec >= 1000000) {
        busec -= 1000000;
        bsec += 1;
    }
    if (nusec < busec) {
        nusec += 1000000;
        nsec -= 1;
    }
    return (nsec - bsec) * 100 + (nusec - busec) / 10000;
}

// A stepped clock set backwards must not make every expiry look far away.
int64_t queue_elapsed() {
    int64_t el = (now_ms() - g_tm.base_ms) / 10;
    return el < 0 ? 0 : el;
}

bool queue_empty() {
    return g_tm.head.next == &g_tm.head;
}

void unlink_node(tm_node* n) {
    n->prev->next = n->next;
    n->next->prev = n->prev;
    n->next = n;
    n->prev = n;
}

}  // namespace

int tm_gettime(tm_timeval* tv, void*) {
    if (tv != nullptr) fill(tv, now_ms());
    return 0;
}

int64_t tm_nowms() {
    return now_ms();
}

int tm_setbase(tm_timeval* tv) {
    return tm_gettime(tv);
}

int32_t tm_elapsed(const tm_timeval* base) {
    tm_timeval now{};
    tm_gettime(&now);
    return clamp32(ticks_between(base, now.sec, now.usec));
}

int32_t tm_lap(tm_timeval* base) {
    tm_timeval now{};
    tm_gettime(&now);
    int32_t t = clamp32(ticks_between(base, now.sec, now.usec));
    *base = now;
    return t;
}

int32_t tm_uptime() {
    if (!g_tm.uptime_set) {
        g_tm.uptime_set = true;
        g_tm.uptime_ms = now_ms();
        return 0;
    }
    return clamp32((now_ms() - g_tm.uptime_ms) / 10);
}

int tm_sleep(int32_t ticks, void*) {
    int64_t ms = (ticks <= 0 ? 1 : static_cast<int64_t>(ticks)) * 10;
    if (g_tm.clock != nullptr) {
        g_tm.clock->sleep_ms(ms);
    } else {
        real_sleep_ms(ms);
    }
    return 0;
}

int tm_init() {
    g_tm.head.next = &g_tm.head;
    g_tm.head.prev = &g_tm.head;
    g_tm.base_ms = now_ms();
    return 0;
}

tm_node* tm_timeout(void* arg, tm_callback cb, uint32_t delay, tm_node* node) {
    if (queue_empty()) {
        g_tm.base_ms = now_ms();
        if (dg_tracing()) {
            dg_trace(7, 24, DG_CAT_ALL, DG_CAT_END,
                     "[TIMER] :Set to %d(10ms) base timer for queue null.\n",
                     clamp32(queue_elapsed()));
        }
    }
    if (node != nullptr) {
        node->kind = TM_NODE_CALLER;
    } else {
        node = static_cast<tm_node*>(std::malloc(sizeof(tm_node)));
        if (node == nullptr) {
            dg_logf("tm_timeout():malloc() failed\n");
            return nullptr;
        }
        node->kind = TM_NODE_ALLOC;
    }
    node->expiry = static_cast<uint64_t>(queue_elapsed()) + delay;
    node->callback = cb;
    node->arg = arg;

    tm_node* at = g_tm.head.next;
    while (at != &g_tm.head && at->expiry <= node->expiry) at = at->next;
    node->next = at;
    node->prev = at->prev;
    at->prev->next = node;
    at->prev = node;
    return node;
}

int32_t tm_untimeout(void* arg) {
    tm_node* n = g_tm.head.next;
    while (n != &g_tm.head && n->arg != arg) n = n->next;
    if (n == &g_tm.head) {
        dg_logf("tm_untimeout():Can't find on the timer_queue \n");
        return 0;
    }
    int64_t remain = static_cast<int64_t>(n->expiry) - queue_elapsed();
    unlink_node(n);
    if (n->kind == TM_NODE_ALLOC) std::free(n);
    if (remain == 0) return 1;
    if (remain < 0) {
        int32_t r = clamp32(remain);
        dg_logf("tm_untimeout():over time = %dms \n", clamp32(-static_cast<int64_t>(r) * 10));
        return r;
    }
    return clamp32(remain);
}

int32_t tm_dispatch() {
    if (!queue_empty()) {
        tm_node* first = g_tm.head.next;
        if (static_cast<uint64_t>(queue_elapsed()) >= first->expiry) {
            unlink_node(first);
            tm_node copy = *first;
            if (first->kind == TM_NODE_ALLOC) std::free(first);
            if (copy.callback != nullptr) copy.callback(copy.arg);
        }
    }
    if (queue_empty()) return 200;
    int64_t el = queue_elapsed();
    const tm_node* first = g_tm.head.next;
    if (static_cast<uint64_t>(el) >= first->expiry) return 2;
    int32_t rest = clamp32(static_cast<int64_t>(first->expiry) - el);
    if (dg_tracing()) {
        dg_trace(7, 24, DG_CAT_ALL, DG_CAT_END,
                 "[TIMER] :Set to %d(10ms) restime for event waitting.\n", rest);
    }
    return rest;
}

int32_t tm_nextdue_ms() {
    if (queue_empty()) return -1;
    // the same instant at which queue_elapsed() reaches the expiry
    const int64_t due = g_tm.base_ms + static_cast<int64_t>(g_tm.head.next->expiry) * 10;
    const int64_t rest = due - now_ms();
    return rest <= 0 ? 0 : clamp32(rest);
}

int32_t tm_waitms(tm_run* run, int32_t proposed) {
    if (run->left > 0) --run->left;  // the dispatch just made ran one of them
    const int32_t due = tm_nextdue_ms();
    if (due != 0) {
        run->left = 0;
        return due < 0 ? clamp32(int64_t{proposed} * 10) : due;
    }
    if (run->left > 0) return 0;
    const int64_t tick = now_ms() / 10;
    if (tick == run->tick) return clamp32(int64_t{proposed} * 10);
    run->tick = tick;
    const int64_t el = queue_elapsed();
    int32_t n = 0;
    for (const tm_node* t = g_tm.head.next;
         t != &g_tm.head && static_cast<uint64_t>(el) >= t->expiry && n < INT32_MAX; t = t->next)
        ++n;
    run->left = n;
    return 0;
}

int tm_walltime(int64_t* sec, int32_t* usec) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    if (sec != nullptr) *sec = static_cast<int64_t>(ts.tv_sec);
    if (usec != nullptr) *usec = static_cast<int32_t>(ts.tv_nsec / 1000000 * 1000);
    return 0;
}

void tm_setclock(const tm_clockops* ops) {
    g_tm.clock = ops;
}

void tm_reset() {
    while (!queue_empty()) {
        tm_node* n = g_tm.head.next;
        unlink_node(n);
        if (n->kind == TM_NODE_ALLOC) std::free(n);
    }
    g_tm.clock = nullptr;
    g_tm.base_ms = 0;
    g_tm.uptime_set = false;
    g_tm.uptime_ms = 0;
}
