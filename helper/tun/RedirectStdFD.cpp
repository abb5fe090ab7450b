// Standard-descriptor redirection in the child.
#include "tun/RedirectStdFD.h"

#include <fcntl.h>
#include <unistd.h>

namespace kvproxy {

namespace {

// dup2 onto the target; when the descriptor already is the target, dup2 does nothing and would
// leave its close-on-exec flag set, so clear that instead.
void moveOnto(ScopedFD& fd, int target)
{
    if (fd.get() == target) {
        fcntl(target, F_SETFD, 0);
    } else {
        dup2(fd.get(), target);
    }
}

} // namespace

void RedirectStdFD::redirect()
{
    if (m_in.defined()) {
        moveOnto(m_in, 0);
        if (m_in.get() <= 2) {
            m_in.release();
        }
    }
    if (m_out.defined()) {
        moveOnto(m_out, 1);
        if (!m_err.defined() && m_combineOutErr) {
            dup2(m_out.get(), 2);
        }
        if (m_out.get() <= 2) {
            m_out.release();
        }
    }
    if (m_err.defined()) {
        moveOnto(m_err, 2);
        if (m_err.get() <= 2) {
            m_err.release();
        }
    }
    close();
}

void RedirectStdFD::close()
{
    m_in.close();
    m_out.close();
    m_err.close();
}

} // namespace kvproxy
