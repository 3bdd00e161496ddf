#pragma once
// How far a long step of the programs has come (a restore, a backup). The windows show it; the
// logic only says which step runs and its percent.
#include "common/servermanager.h"
#include <QString>

namespace progress {

class Display {
public:
    virtual ~Display() = default;
    virtual void begin(const QString& step) = 0;
    virtual void advance(int percent) = 0;
    virtual void end() = 0; // gone before anything else is shown
};

// A step for its scope: begun when made, ended when left (also by an exception, so that the
// display is gone before the failure is reported). Without a display it does nothing.
class Step {
public:
    Step(Display* display, const QString& step) : display_(display) {
        if (display_)
            display_->begin(step);
    }
    ~Step() {
        if (display_)
            display_->end();
    }
    Step(const Step&) = delete;
    Step& operator=(const Step&) = delete;
    // What a backup or restore of the server manager tells as it runs; empty without a display.
    srv::PercentDone percentDone() const {
        if (!display_)
            return {};
        Display* d = display_;
        return [d](int percent) { d->advance(percent); };
    }

private:
    Display* display_;
};

} // namespace progress
