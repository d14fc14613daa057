#include "PaintBudget.h"

#include "platform/ThreadTimes.h"

namespace {

// The budget open now; paints run on the window's thread only.
CPaintBudget* g_open = nullptr;

}  // namespace

CPaintBudget::CPaintBudget(std::optional<std::chrono::nanoseconds> cpu) : m_outer(g_open) {
    if (cpu) m_end = ThreadCpuTime() + *cpu;
    g_open = this;
}

CPaintBudget::~CPaintBudget() { g_open = m_outer; }

bool CPaintBudget::Limited() { return g_open && g_open->m_end; }

bool CPaintBudget::Spent() { return g_open && g_open->m_end && ThreadCpuTime() >= *g_open->m_end; }

void CPaintBudget::Defer() {
    if (g_open) g_open->m_deferred = true;
}
