#include "platform/posix/tty.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/posix/fd_number.h"

namespace korvane::platform::posix {

namespace {

// The kernel's "no such ioctl" code (ENOIOCTLCMD); a driver without modem
// lines may let it through instead of ENOTTY.
constexpr int kNoIoctlCommand = 515;

struct BaudCode {
    uint32_t rate;
    speed_t code;
};

constexpr BaudCode kBaudCodes[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},
    {150, B150},       {200, B200},       {300, B300},       {600, B600},
    {1200, B1200},     {1800, B1800},     {2400, B2400},     {4800, B4800},
    {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
    {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000},
};

bool baudToCode(uint32_t rate, speed_t* code) {
    for (const BaudCode& entry : kBaudCodes) {
        if (entry.rate == rate) {
            *code = entry.code;
            return true;
        }
    }
    return false;
}

uint32_t codeToBaud(speed_t code) {
    for (const BaudCode& entry : kBaudCodes) {
        if (entry.code == code) return entry.rate;
    }
    return 0;
}

// A pseudo-terminal has no modem lines; then there is nothing to drive.
int setModemLine(int fd, int line, bool on) {
    int bits = line;
    if (ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bits) == 0) return 0;
    if (errno == ENOTTY || errno == EINVAL || errno == kNoIoctlCommand) return 0;
    return -errno;
}

// Takes the open line; 0 or the negative errno of the refusal.
int take(int fd, bool* setExclusive) {
    if (!isatty(fd)) return -ENOTTY;
    // A pseudo-terminal's master side is a terminal too, but no line.
    if (int number = 0; ioctl(fd, TIOCGPTN, &number) == 0) return -ENOTTY;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) return errno == EWOULDBLOCK ? -EBUSY : -errno;
    int exclusive = 0;
    if (ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0) return 0;
    if (ioctl(fd, TIOCEXCL) != 0) return -errno;
    *setExclusive = true;
    return 0;
}

}  // namespace

Tty& Tty::operator=(Tty&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.fd_;
        setExclusive_ = other.setExclusive_;
        other.fd_ = -1;
        other.setExclusive_ = false;
    }
    return *this;
}

int Tty::open(const char* path) {
    close();
    if (path == nullptr) return -EINVAL;
    const int fd = ::open(path, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -errno;
    fd_ = fd;
    if (const int err = take(fd, &setExclusive_); err != 0) {
        close();
        return err;
    }
    return 0;
}

void Tty::close() {
    if (fd_ < 0) return;
    const int saved = errno;
    if (setExclusive_) ioctl(fd_, TIOCNXCL);
    ::close(fd_);  // and with the last descriptor of this open, the lock
    fd_ = -1;
    setExclusive_ = false;
    errno = saved;
}

void Tty::abandon() {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
    setExclusive_ = false;
}

int Tty::drop() {
    if (fd_ < 0) return 0;
    if (setExclusive_) ioctl(fd_, TIOCNXCL);
    setExclusive_ = false;
    return deadenFd(fd_);
}

int Tty::replace(Tty&& fresh) {
    if (fresh.fd_ < 0) return -EBADF;
    if (fd_ < 0) {
        *this = static_cast<Tty&&>(fresh);
        return 0;
    }
    if (const int err = moveFdOnto(fresh.fd_, fd_); err != 0) return err;
    setExclusive_ = fresh.setExclusive_;
    fresh.fd_ = -1;
    fresh.setExclusive_ = false;
    return 0;
}

int ttySetRaw(int fd, const TtySettings& settings) {
    speed_t speed = 0;
    if (!baudToCode(settings.baudRate, &speed)) return -EINVAL;
    tcflag_t size = 0;
    switch (settings.dataBits) {
        case 5: size = CS5; break;
        case 6: size = CS6; break;
        case 7: size = CS7; break;
        case 8: size = CS8; break;
        default: return -EINVAL;
    }
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) return -errno;
    tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                          IXON | IXOFF | IXANY | INPCK);
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    tio.c_cflag |= size | CREAD | CLOCAL;
    if (settings.parity) {
        tio.c_cflag |= PARENB;
        tio.c_iflag |= INPCK;
    }
    if (settings.twoStopBits) tio.c_cflag |= CSTOPB;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    if (tcsetattr(fd, TCSANOW, &tio) != 0) return -errno;
    if (const int err = setModemLine(fd, TIOCM_DTR, settings.dtr); err != 0) return err;
    return setModemLine(fd, TIOCM_RTS, settings.rts);
}

int ttyGetSettings(int fd, TtySettings* settings) {
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) return -errno;
    settings->baudRate = codeToBaud(cfgetospeed(&tio));
    switch (tio.c_cflag & CSIZE) {
        case CS5: settings->dataBits = 5; break;
        case CS6: settings->dataBits = 6; break;
        case CS7: settings->dataBits = 7; break;
        default: settings->dataBits = 8; break;
    }
    settings->parity = (tio.c_cflag & PARENB) != 0;
    settings->twoStopBits = (tio.c_cflag & CSTOPB) != 0;
    int lines = 0;
    const bool haveLines = ioctl(fd, TIOCMGET, &lines) == 0;
    settings->dtr = haveLines && (lines & TIOCM_DTR) != 0;
    settings->rts = haveLines && (lines & TIOCM_RTS) != 0;
    return 0;
}

}  // namespace korvane::platform::posix
