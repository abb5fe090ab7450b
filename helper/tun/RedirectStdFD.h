// Redirection of a child's standard input, output and error. redirect() runs in the child
// between fork and exec, so it only calls async-signal-safe functions; close() runs in the
// parent after the fork and drops the child's ends.
#pragma once

#include "common/Exception.h"
#include "common/ScopedFD.h"

namespace kvproxy {

class RedirectBase {
public:
    KV_DEFINE_EXCEPTION(redirect_std_err);

    virtual ~RedirectBase() = default;
    // In the child: put the descriptors in place of 0, 1 and 2.
    virtual void redirect() = 0;
    // In the parent (and at the end of redirect): close what this object still holds.
    virtual void close() = 0;
};

class RedirectStdFD : public RedirectBase {
public:
    // RedirectBase
    void redirect() override;
    void close() override;

    ScopedFD m_in;
    ScopedFD m_out;
    ScopedFD m_err;
    bool m_combineOutErr = false;
};

} // namespace kvproxy
