#!/bin/sh
# enter_root.sh ROOT COMMAND...: COMMAND chrooted into ROOT (a root that
# mmdebstrap made, from one of its hooks), in a mount namespace of its own in
# which ROOT is a mount point and ROOT/dev/pts a devpts instance of its own,
# as a buildd's chroot has: the tests open pseudo-terminals as an ordinary
# user, which the root's bare /dev does not let them do. The mounts end
# with COMMAND.
set -e
exec unshare --mount --propagation private sh -c '
    root="$1"
    shift
    mount --rbind "$root" "$root"
    mount -t devpts -o newinstance,ptmxmode=0666,mode=0620,gid=5 devpts "$root/dev/pts"
    mount --bind "$root/dev/pts/ptmx" "$root/dev/ptmx"
    exec chroot "$root" "$@"' sh "$@"
