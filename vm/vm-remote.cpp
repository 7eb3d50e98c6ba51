// A remote control made with uinput, for the test machine: OK, the arrows, Back and the
// colour keys, no letters (as an IR receiver). It reads "CODE VALUE" lines (evdev key code;
// 1 press, 0 release) from the named pipe FIFO, which it opens for reading and writing itself
// so that every writer may come and go, and sends each as a key event.
//   vm-remote FIFO
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

constexpr const char *UINPUT = "/dev/uinput";
constexpr int REMOTE_KEYS[] = {KEY_OK,  KEY_UP,  KEY_DOWN,  KEY_LEFT,   KEY_RIGHT, KEY_BACK,
                               KEY_RED, KEY_GREEN, KEY_YELLOW, KEY_BLUE, KEY_ENTER};

static void send(int fd, int type, int code, int value) {
    input_event e{};
    e.type = (unsigned short)type;
    e.code = (unsigned short)code;
    e.value = value;
    if (write(fd, &e, sizeof e) != (ssize_t)sizeof e) perror("vm-remote: write");
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: vm-remote FIFO\n");
        return 2;
    }
    int fd = open(UINPUT, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        perror(UINPUT);
        return 1;
    }
    ioctl(fd, UI_SET_EVBIT, EV_KEY);
    ioctl(fd, UI_SET_EVBIT, EV_REP);   // the kernel's own repeat, as an IR receiver has
    for (int k : REMOTE_KEYS) ioctl(fd, UI_SET_KEYBIT, k);
    uinput_setup setup{};
    setup.id.bustype = BUS_VIRTUAL;
    snprintf(setup.name, sizeof setup.name, "vm remote");
    if (ioctl(fd, UI_DEV_SETUP, &setup) < 0 || ioctl(fd, UI_DEV_CREATE) < 0) {
        perror("vm-remote: cannot make the device");
        return 1;
    }
    FILE *in = fopen(argv[1], "r+");
    if (!in) {
        perror(argv[1]);
        return 1;
    }
    printf("vm-remote: ready\n");
    fflush(stdout);
    int code, value;
    while (fscanf(in, "%d %d", &code, &value) == 2) {
        send(fd, EV_KEY, code, value);
        send(fd, EV_SYN, SYN_REPORT, 0);
    }
    ioctl(fd, UI_DEV_DESTROY);
    close(fd);
    return 0;
}
