// vantix-exchange A B: swaps the two paths in one atomic rename (renameat2 RENAME_EXCHANGE),
// so that whoever looks at either path sees a whole folder, before or after, never neither.
// The install script uses it to put a staged bundle in place of the running one.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: vantix-exchange PATH-A PATH-B\n");
        return 2;
    }
    if (::renameat2(AT_FDCWD, argv[1], AT_FDCWD, argv[2], RENAME_EXCHANGE) != 0) {
        std::fprintf(stderr, "vantix-exchange: %s\n", std::strerror(errno));
        return 1;
    }
    return 0;
}
