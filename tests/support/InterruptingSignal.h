#pragma once

#include <csignal>

// Catches one signal for a test's scope without SA_RESTART, so a wait the
// signal interrupts sees EINTR; the previous handler comes back at the end.
class InterruptingSignal
{
public:
    InterruptingSignal(int signal, void (*handler)(int)) : m_signal(signal)
    {
        struct sigaction action
        {
        };
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        m_installed = sigaction(signal, &action, &m_previous) == 0;
    }
    ~InterruptingSignal()
    {
        if (m_installed)
            sigaction(m_signal, &m_previous, nullptr);
    }
    InterruptingSignal(const InterruptingSignal&) = delete;
    InterruptingSignal& operator=(const InterruptingSignal&) = delete;

    bool Installed() const { return m_installed; }

private:
    int m_signal;
    struct sigaction m_previous
    {
    };
    bool m_installed = false;
};
