// Qt's messages while the application object is made. A display that
// cannot be opened ends the program there (Qt's platform plugin gives up
// with a fatal message and an abort): this turns it into one clear line on
// standard error and exit status 1. Other messages are passed on.
#pragma once

#include <QtGlobal>

namespace korvane::utility {

class CStartupMessages {
public:
    CStartupMessages();
    ~CStartupMessages();
    CStartupMessages(const CStartupMessages&) = delete;
    CStartupMessages& operator=(const CStartupMessages&) = delete;

private:
    QtMessageHandler previous_;
};

}  // namespace korvane::utility
