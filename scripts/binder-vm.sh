#!/usr/bin/env bash
# Runs a command on the kernel's binder driver, inside a virtual machine: Debian's kernel and its
# binder_linux module, booted by qemu under TCG (no hardware virtualisation needed) with a
# busybox initramfs that holds the command and every library it loads.
#
#   scripts/binder-vm.sh [OPTIONS] -- COMMAND [ARGS...]   run COMMAND in the machine
#   scripts/binder-vm.sh [OPTIONS] --shell [--service] [-- COMMAND [ARGS...]]
#       a shell in the machine (a terminal's), or COMMAND, with the build's vsim-servicemanager
#       serving /dev/binder and, with --service, vsim-service serving "vsim" to root; the build's
#       programs (vsim, vsim-service, ...) on the PATH, bash, and a setpriv that switches users
#       (setpriv --reuid=nobody --regid=nogroup --clear-groups -- vsim text); builds build/
#       first, or takes build-aarch64/ with --arch aarch64. A script of your own runs as
#       --shell -- bash ./my-script.sh (its file comes along)
#   scripts/binder-vm.sh [OPTIONS] --tests [-- CTEST-ARGS...]
#       the build's cross-process tests (ctest label cross_process) in the machine, after starting
#       vsim-servicemanager when the build has it; builds build/ (or $VSIM_BUILD_DIR) first
#   scripts/binder-vm.sh [OPTIONS] --demo
#       scripts/demo.sh on the build in the machine, after starting vsim-servicemanager likewise
#   scripts/binder-vm.sh [OPTIONS] --attack [-- VSIM-LOAD-ARGS...]
#       vsim-load's attack phase on the driver (its short form; -- --full for the full one),
#       which starts the build's vsim-servicemanager itself with a policy of its own: no manager
#       is started for it; builds build/ first, and mounts the driver's debugfs
#   scripts/binder-vm.sh [OPTIONS] --bench [-- BENCH-ARGS...]
#       vsim_bench (release build in build-bench/, or $VSIM_BENCH_BUILD_DIR) in the machine over
#       sockets, then on the driver when the build has vsim-servicemanager; e.g.
#       --bench -- --benchmark_filter=NONE --benchmark_repetitions=5 for its cross-process rows
#
#   --arch ARCH        x86_64 (default) or aarch64: an arm64 machine (qemu-system-aarch64, virt,
#                      Cortex-A57) for the cross build of scripts/aarch64.sh, which must have run;
#                      --tests there runs the label's tests without ctest, one process each; a
#                      COMMAND there is an arm64 program: the cross build's, one of busybox's
#                      (sh, ls, ...), bash or setpriv (their arm64 builds)
#   --include PATH     also carry PATH (a file or a directory tree) into the machine; may repeat
#   --env NAME=VALUE   set NAME in the command's environment; may repeat
#   --timeout S        stop the machine after S seconds in all (default 900; 2400 for --tests)
#   --memory MIB       the machine's memory (default 2048; the initramfs lives in it)
#   --smp N            its processors (default 4)
#   --verbose          show the kernel's messages too
#
# Installs what it needs (qemu-system-x86, busybox-static, cpio, kmod; strace for --tests; for
# aarch64 qemu-system-arm, qemu-user-static and the cross binutils) through scripts/setup.sh and
# fetches the kernel package (and arm64's busybox-static) with `apt-get download` into build/vm/
# (or $VSIM_VM_DIR) without installing it. Files keep their absolute paths inside the machine, so the
# build tree's rpaths and compiled-in paths hold there; the initramfs is left uncompressed, which
# halves the boot under TCG. The command runs as root in the directory it was called from,
# with VSIM_BINDER_DEVICE=/dev/binder, after `insmod binder_linux.ko devices=binder,binder-spare`
# (the second device has no context manager, for the tests of a client without one). Exits with
# the command's status, or 125 when the machine failed (no boot, no module, timeout).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
. "$repo/scripts/jobs.sh"

die() {
    echo "binder-vm: $*" >&2
    exit 125
}

mode=run
arch=x86_64
with_service=0
includes=()
envs=()
timeout=
memory=2048
smp=4
verbose=0
while [ $# -gt 0 ]; do
    case "$1" in
        --arch) arch=${2:?--arch needs x86_64 or aarch64}; shift 2 ;;
        --include) includes+=("${2:?--include needs a path}"); shift 2 ;;
        --env) envs+=("${2:?--env needs NAME=VALUE}"); shift 2 ;;
        --timeout) timeout=${2:?--timeout needs seconds}; shift 2 ;;
        --memory) memory=${2:?--memory needs MiB}; shift 2 ;;
        --smp) smp=${2:?--smp needs a count}; shift 2 ;;
        --verbose) verbose=1; shift ;;
        --tests) mode=tests; shift ;;
        --bench) mode=bench; shift ;;
        --attack) mode=attack; shift ;;
        --demo) mode=demo; shift ;;
        --shell) mode=shell; shift ;;
        --service) with_service=1; shift ;;
        --) shift; break ;;
        -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
        *) die "unknown option $1 (the command goes after --)" ;;
    esac
done
if [ "$mode" = run ] && [ $# -eq 0 ]; then
    die "no command (usage: scripts/binder-vm.sh [OPTIONS] -- COMMAND [ARGS...])"
fi
if [ "$with_service" = 1 ] && [ "$mode" != shell ]; then die "--service goes with --shell"; fi
interactive=0
if [ "$mode" = shell ] && [ $# -eq 0 ]; then
    [ -t 0 ] && [ -t 1 ] || die "--shell without a command needs a terminal: give one after --"
    interactive=1
fi
for e in ${envs[@]+"${envs[@]}"}; do
    [[ "$e" =~ ^[A-Za-z_][A-Za-z0-9_]*= ]] || die "--env $e: not NAME=VALUE"
done
if [ -z "$timeout" ]; then
    timeout=900
    if [ "$mode" = tests ] || [ "$mode" = attack ]; then timeout=2400; fi
fi
[[ "$timeout" =~ ^[0-9]+$ && "$memory" =~ ^[0-9]+$ && "$smp" =~ ^[0-9]+$ ]] ||
    die "--timeout, --memory and --smp take whole numbers"

# What differs between the two machines. The arm64 one runs the cross build of scripts/aarch64.sh,
# whose arm64 architecture in dpkg also brings the arm64 kernel and busybox packages within
# reach; its programs' libraries are listed by the arm64 loader under qemu-user.
case "$arch" in
    x86_64)
        "$repo/scripts/setup.sh" qemu-system-x86 busybox-static cpio kmod >&2
        debian_arch=amd64
        qemu=(qemu-system-x86_64)
        console=ttyS0
        strip="strip"
        list_libraries() { ldd "$1"; }
        ;;
    aarch64)
        [ "$mode" != bench ] && [ "$mode" != attack ] ||
            die "--arch aarch64 takes a command, --shell, --demo or --tests"
        dpkg --print-foreign-architectures | grep -qx arm64 ||
            die "dpkg has no arm64 architecture: run scripts/aarch64.sh first"
        # The arm64 bash and setpriv come from their packages, their libraries through multiarch.
        "$repo/scripts/setup.sh" qemu-system-arm qemu-user-static binutils-aarch64-linux-gnu cpio \
            kmod libtinfo6:arm64 libcap-ng0:arm64 >&2
        debian_arch=arm64
        qemu=(qemu-system-aarch64 -M virt -cpu cortex-a57)
        console=ttyAMA0
        strip=aarch64-linux-gnu-strip
        # Where scripts/aarch64.sh keeps the arm64 files whose paths the x86-64 ones hold here.
        overlay=${VSIM_AARCH64_BUILD_DIR:-$repo/build-aarch64}/arm64-root
        list_libraries() {
            QEMU_LD_PREFIX=$overlay qemu-aarch64-static /lib/ld-linux-aarch64.so.1 --list "$1"
        }
        ;;
    *) die "--arch $arch: x86_64 or aarch64" ;;
esac

# The machines' folder, left out of the build trees they carry; the arm64 one in a folder of its own.
vm_base=${VSIM_VM_DIR:-$repo/build/vm}
mkdir -p "$vm_base"
vm_base=$(cd "$vm_base" && pwd)
vm_dir=$vm_base
if [ "$arch" != x86_64 ]; then vm_dir=$vm_base/$arch; fi
mkdir -p "$vm_dir"

# The kernel: the image package that linux-image-amd64 (or -arm64) points at, fetched once.
kernel_package() {
    apt-cache depends "linux-image-$debian_arch:$debian_arch" 2>/dev/null |
        sed -n "s/^ *Depends: \(linux-image-[0-9][^ :]*-$debian_arch\)\(:$debian_arch\)\{0,1\}\$/\1/p" |
        head -n 1
}
update_lists() {
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
    "${sudo[@]}" apt-get update -qq
}
# download PACKAGE: into the current folder; lists that are out of date (a kernel that the
# archive replaced) are refreshed once.
download() {
    apt-get -qq -o APT::Sandbox::User=root download "$1" 2>/dev/null && return 0
    update_lists
    apt-get -qq -o APT::Sandbox::User=root download "$1"
}
package=$(kernel_package)
kernel_dir=$vm_dir/$package
if [ -z "$package" ] || [ ! -f "$kernel_dir/vmlinuz" ]; then
    # Not yet fetched: make sure the name is that of the current lists' kernel.
    update_lists
    package=$(kernel_package)
fi
[ -n "$package" ] || die "apt-cache finds no kernel package behind linux-image-$debian_arch"
kernel_dir=$vm_dir/$package
if [ ! -f "$kernel_dir/vmlinuz" ] || [ ! -f "$kernel_dir/binder_linux.ko" ]; then
    echo "binder-vm: fetching $package" >&2
    rm -rf "$kernel_dir" "$vm_dir/download"
    mkdir -p "$vm_dir/download" "$kernel_dir/extract"
    (cd "$vm_dir/download" && download "$package:$debian_arch") ||
        die "apt-get download $package:$debian_arch failed"
    deb=$(find "$vm_dir/download" -name "${package}_*.deb" | head -n 1)
    [ -n "$deb" ] || die "apt-get download $package left no package"
    # Only the image and the driver's folder: the whole package is 400 MB unpacked.
    dpkg-deb --fsys-tarfile "$deb" |
        tar -x -C "$kernel_dir/extract" --wildcards './boot/vmlinuz-*' \
            './lib/modules/*/kernel/drivers/android/*'
    module=$(find "$kernel_dir/extract" -name 'binder_linux.ko*' | head -n 1)
    [ -n "$module" ] || die "$package holds no binder_linux module"
    case "$module" in
        *.xz) xz -dc "$module" >"$kernel_dir/binder_linux.ko" ;;
        *.zst) zstd -qdc "$module" >"$kernel_dir/binder_linux.ko" ;;
        *) cp "$module" "$kernel_dir/binder_linux.ko" ;;
    esac
    depends=$(modinfo -F depends "$kernel_dir/binder_linux.ko")
    [ -z "$depends" ] || die "binder_linux needs modules this script does not carry: $depends"
    cp "$kernel_dir"/extract/boot/vmlinuz-* "$kernel_dir/vmlinuz"
    rm -rf "$kernel_dir/extract" "$vm_dir/download"
fi

# A word quoted for the machine's shell.
quote() { printf "'%s'" "${1//\'/\'\\\'\'}"; }

# The modes: a command made here and what it needs, on top of the command line's includes. Their
# runner, inside the machine, starts the build's context manager when it has one.
build_trees=()
runner_prelude() {
    cat <<EOF
#!/bin/sh
build=$(quote "$1")
manager=\$build/examples/vsim-servicemanager
manager_pid=
# Who may register which names: the service runs as root here, which may register any; the one
# line shows how a service of its own user gets its name.
policy=/tmp/vsim-servicemanager.policy
start_manager() {
    [ -x "\$manager" ] || return 1
    echo 'vsim root' >"\$policy"
    "\$manager" --policy "\$policy" >/tmp/vsim-servicemanager.log 2>&1 &
    manager_pid=\$!
    tries=0
    until manager_alive && "\$build/examples/vsim" list >/dev/null 2>&1 && manager_alive; do
        tries=\$((tries + 1))
        if [ \$tries -gt 50 ] || ! manager_alive; then
            echo "binder-vm: vsim-servicemanager did not come up on /dev/binder; its log:"
            cat /tmp/vsim-servicemanager.log
            exit 125
        fi
        sleep 0.2
    done
    echo "binder-vm: vsim-servicemanager (pid \$manager_pid) serves /dev/binder, its policy \$policy: \$(cat "\$policy")"
}
# Alive, and no zombie waiting to be reaped.
manager_alive() {
    [ -r "/proc/\$manager_pid/stat" ] && [ "\$(cut -d' ' -f3 "/proc/\$manager_pid/stat")" != Z ]
}
# stop_manager STATUS: stops it, and shows its log when STATUS is a failure.
stop_manager() {
    [ -n "\$manager_pid" ] || return 0
    kill "\$manager_pid"
    wait "\$manager_pid" 2>/dev/null
    manager_pid=
    if [ "\$1" -ne 0 ]; then
        echo "binder-vm: vsim-servicemanager's log (its last 40 lines):"
        tail -n 40 /tmp/vsim-servicemanager.log
    fi
}
service_pid=
# start_service: vsim-service serving "vsim" to root, once "vsim check" finds it.
start_service() {
    "\$build/examples/vsim-service" --grant 0 >/tmp/vsim-service.log 2>&1 &
    service_pid=\$!
    tries=0
    until "\$build/examples/vsim" -q check vsim >/dev/null 2>&1; do
        tries=\$((tries + 1))
        if [ \$tries -gt 50 ] || ! kill -0 "\$service_pid" 2>/dev/null; then
            echo "binder-vm: vsim-service did not come up; its log:"
            cat /tmp/vsim-service.log
            stop_and_exit 125
        fi
        sleep 0.2
    done
    echo "binder-vm: vsim-service (pid \$service_pid) serves \"vsim\" to root; its log: /tmp/vsim-service.log"
}
# stop_and_exit STATUS: stops the service and stop_manager, then exits with STATUS.
stop_and_exit() {
    if [ -n "\$service_pid" ]; then
        kill "\$service_pid" 2>/dev/null
        wait "\$service_pid" 2>/dev/null
    fi
    stop_manager "\$1"
    exit "\$1"
}
not_built="the driver transport is not built (no \$manager)"
EOF
}
# Builds the ordinary tree (build/, or $VSIM_BUILD_DIR) and takes it into the machine; on arm64
# takes the cross build of scripts/aarch64.sh instead.
use_build() {
    if [ "$arch" = aarch64 ]; then
        build_dir=${VSIM_AARCH64_BUILD_DIR:-$repo/build-aarch64}
        [ -x "$build_dir/examples/vsim" ] ||
            die "no arm64 build in $build_dir: run scripts/aarch64.sh first"
    else
        build_dir=${VSIM_BUILD_DIR:-$repo/build}
        VSIM_BUILD_DIR=$build_dir "$repo/scripts/build.sh" >&2
    fi
    build_dir=$(cd "$build_dir" && pwd)
    build_trees+=("$build_dir")
}
# bash and a setpriv that can switch users (busybox's cannot): the host's, or their arm64 builds.
# bash is the machine's sh then: busybox's runs its own applets before any program on the PATH,
# its setpriv among them.
arm64_tools=0
sh_is_bash=0
use_tools() {
    sh_is_bash=1
    if [ "$arch" = x86_64 ]; then
        includes+=(/usr/bin/bash)
        if command -v setpriv >/dev/null; then includes+=("$(command -v setpriv)"); fi
    else
        arm64_tools=1
    fi
}
if [ "$mode" = tests ] && [ "$arch" = aarch64 ]; then mode=tests-aarch64; fi
case "$mode" in
    tests-aarch64)
        # ctest and the host tools some tests run do not exist for arm64 here: the machine runs
        # the label's test programs itself, each test of a GoogleTest program in a process of its
        # own as ctest would (on the driver, services that one test leaves in the process would
        # stay with the context manager for the next).
        build_dir=${VSIM_AARCH64_BUILD_DIR:-$repo/build-aarch64}
        [ -f "$build_dir/CTestTestfile.cmake" ] || die "no arm64 build in $build_dir: run scripts/aarch64.sh first"
        build_dir=$(cd "$build_dir" && pwd)
        build_trees+=("$build_dir")
        programs=()
        while IFS= read -r program; do programs+=("$program"); done < <(
            ctest --test-dir "$build_dir" -N -V -L cross_process |
                sed -n 's/^.*Test command: [^ ]*env "[^"]*" "[^"]*qemu-aarch64-static" "\([^"]*\)".*$/\1/p' |
                sort -u)
        [ ${#programs[@]} -gt 0 ] || die "no cross-process test programs in $build_dir"
        runner=$vm_dir/tests.sh
        {
            runner_prelude "$build_dir"
            printf 'programs="'
            printf ' %s' "${programs[@]}"
            printf '"\n'
            cat <<'EOF'
if ! start_manager; then
    echo "binder-vm: $not_built: the cross-process tests run over sockets in the machine"
    unset VSIM_BINDER_DEVICE
fi
# Each test as "program filter" on a line; a program without tests to list is one test itself.
for program in $programs; do
    case "$program" in
        *_tests)
            "$program" "$@" --gtest_list_tests | while IFS= read -r line; do
                case "$line" in
                    "  "*) name=${line#  }; echo "$program $suite${name%% *}" ;;
                    *.) suite=$line ;;
                esac
            done
            ;;
        *) echo "$program -" ;;
    esac
done >/tmp/tests.list
total=$(wc -l </tmp/tests.list)
passed=0
skipped=0
failed=0
failures=
number=0
while read -r program filter; do
    number=$((number + 1))
    if [ "$filter" = - ]; then
        name=${program##*/}
        "$program" >/tmp/test.out 2>&1 </dev/null
    else
        name=$filter
        "$program" "$@" --gtest_filter="$filter" >/tmp/test.out 2>&1 </dev/null
    fi
    if [ $? -ne 0 ]; then
        result=Failed
        failed=$((failed + 1))
        failures="$failures $name"
    elif grep -q '^\[  SKIPPED \]' /tmp/test.out; then
        # With its reason, the message after GoogleTest's "Skipped".
        result="Skipped ($(sed -n '/: Skipped$/{n;p;q;}' /tmp/test.out))"
        skipped=$((skipped + 1))
    else
        result=Passed
        passed=$((passed + 1))
    fi
    echo "$number/$total $name: $result"
    if [ "$result" = Failed ]; then cat /tmp/test.out; fi
done </tmp/tests.list
stop_manager "$failed"
for name in $failures; do echo "binder-vm: failed: $name"; done
echo "binder-vm: $total tests, $passed passed, $skipped skipped, $failed failed"
[ "$failed" -eq 0 ]
EOF
        } >"$runner"
        chmod +x "$runner"
        set -- "$runner" "$@"
        ;;
    tests)
        use_build
        includes+=(/usr/bin/ctest /usr/bin/bash "$repo/tests" "$repo/examples" "$repo/scripts/skipped.sh")
        # The README's programs are built in the test (cmake, the compiler, the installed
        # package): what that takes is what the test opens and runs here, traced once.
        "$repo/scripts/setup.sh" strace >&2
        trace=$vm_dir/readme.trace
        strace -f -qq -e trace=execve,open,openat -o "$trace" \
            ctest --test-dir "$build_dir" -R '^vsim_readme$' >/dev/null ||
            die "the README's programs fail here already: ctest --test-dir $build_dir -R vsim_readme"
        while IFS= read -r file; do
            # Of the user's home, only the trees themselves.
            case "$file" in
                "$build_dir"/tests/readme-test/*) continue ;;
                "$build_dir"/* | "$repo"/*) ;;
                /proc/* | /sys/* | /dev/* | /tmp/* | /run/* | "${HOME:-/root}"/*) continue ;;
            esac
            if [ -f "$file" ]; then includes+=("$file"); fi
        done < <(grep -v ' = -1 ' "$trace" | grep -o '"/[^"]*"' | tr -d '"' | sort -u)
        # cmake looks for its modules' folder before it reads any of them.
        cmake_version=$(cmake --version | sed -n 's/^cmake version \([0-9]*\.[0-9]*\).*/\1/p')
        includes+=("/usr/share/cmake-$cmake_version")
        runner=$vm_dir/tests.sh
        {
            runner_prelude "$build_dir"
            cat <<EOF
# On the driver the tests share one context manager, and with it the services' names: one at a
# time there.
parallel=1
if ! start_manager; then
    echo "binder-vm: \$not_built: the cross-process tests run over sockets in the machine"
    unset VSIM_BINDER_DEVICE
    parallel=$smp
fi
ctest --test-dir "\$build" -L cross_process --output-on-failure --parallel "\$parallel" "\$@"
status=\$?
sh $(quote "$repo/scripts/skipped.sh") "\$build"
stop_and_exit \$status
EOF
        } >"$runner"
        chmod +x "$runner"
        set -- "$runner" "$@"
        ;;
    demo)
        use_build
        # busybox's setpriv cannot change the user: the demo's refused call needs a real one.
        use_tools
        includes+=("$repo/scripts/demo.sh")
        envs+=(VSIM_DEMO_BUILT=1 "VSIM_BUILD_DIR=$build_dir")
        runner=$vm_dir/demo.sh
        {
            runner_prelude "$build_dir"
            cat <<EOF
if ! start_manager; then
    echo "binder-vm: \$not_built: the demo runs over sockets in the machine"
    unset VSIM_BINDER_DEVICE
fi
cd $(quote "$repo") && bash scripts/demo.sh
stop_and_exit \$?
EOF
        } >"$runner"
        chmod +x "$runner"
        set -- "$runner"
        ;;
    attack)
        use_build
        runner=$vm_dir/attack.sh
        {
            runner_prelude "$build_dir"
            cat <<'EOF'
# The phase starts the manager itself, with its own policy; the driver's debugfs tells it whose
# binder a name leads to.
mount -t debugfs debugfs /sys/kernel/debug 2>/dev/null
if [ ! -x "$manager" ]; then
    echo "binder-vm: $not_built: the attack phase runs over sockets in the machine"
    unset VSIM_BINDER_DEVICE
fi
"$build/load/vsim-load" --service "$build/examples/vsim-service" --phase attack "$@"
EOF
        } >"$runner"
        chmod +x "$runner"
        set -- "$runner" "$@"
        ;;
    shell)
        use_build
        use_tools
        runner=$vm_dir/shell.sh
        {
            runner_prelude "$build_dir"
            printf 'with_service=%s\ninteractive=%s\n' "$with_service" "$interactive"
            cat <<'EOF'
if ! start_manager; then
    echo "binder-vm: $not_built: the shell's programs use the sockets in the machine"
    unset VSIM_BINDER_DEVICE
fi
if [ "$with_service" = 1 ]; then start_service; fi
export PATH="$build/examples:$PATH"
if [ "$interactive" = 1 ]; then
    echo "binder-vm: a shell as root, vsim and the rest on the PATH; 'exit' powers the machine off"
    # A controlling terminal, so that Ctrl-C stops a command and not the machine.
    setsid cttyhack bash -l
else
    "$@"
fi
stop_and_exit $?
EOF
        } >"$runner"
        chmod +x "$runner"
        # A script named among the command's words comes along.
        for arg in "$@"; do
            if [ -f "$arg" ]; then includes+=("$arg"); fi
        done
        set -- "$runner" "$@"
        ;;
    bench)
        bench_dir=${VSIM_BENCH_BUILD_DIR:-$repo/build-bench}
        "$repo/scripts/setup.sh" libbenchmark-dev >&2
        cmake -S "$repo" -B "$bench_dir" -DCMAKE_BUILD_TYPE=Release -DVSIM_BUILD_BENCHMARKS=ON \
            -DVSIM_BUILD_TESTS=OFF >/dev/null
        cmake --build "$bench_dir" --parallel "$build_jobs" >/dev/null
        bench_dir=$(cd "$bench_dir" && pwd)
        build_trees+=("$bench_dir")
        runner=$vm_dir/bench.sh
        # Over sockets, then on the driver, in the same machine: ratios of the one against the
        # other's are fair where the absolute times are not.
        {
            runner_prelude "$bench_dir"
            cat <<EOF
echo "binder-vm: vsim_bench over sockets"
env -u VSIM_BINDER_DEVICE "\$build/bench/vsim_bench" "\$@"
status=\$?
if start_manager; then
    echo "binder-vm: vsim_bench on /dev/binder"
    "\$build/bench/vsim_bench" "\$@" || status=\$?
    stop_manager \$status
else
    echo "binder-vm: \$not_built: the benchmark ran over sockets only"
fi
exit \$status
EOF
        } >"$runner"
        chmod +x "$runner"
        set -- "$runner" "$@"
        ;;
esac

# The initramfs, built anew each run from what the command needs.
root=$vm_dir/root
rm -rf "$root"
mkdir -p "$root"/{proc,sys,dev,tmp,run,root,etc,vm/bin}

# Top-level links as on the host (Debian's merged /usr: /lib -> usr/lib, ...).
for top in /bin /sbin /lib /lib32 /lib64 /libx32; do
    if [ -L "$top" ]; then ln -s "$(readlink "$top")" "$root$top"; fi
done

# Files go to the same absolute paths inside the machine, gathered first and copied at once:
# their paths with every folder resolved (a link is copied as a link, and its target follows).
declare -A physical_dirs=() gathered=()
files=()
elf_files=()
add_file() {
    local raw=${1%/*} dir path target magic=
    dir=${physical_dirs[${raw:-/}]-}
    if [ -z "$dir" ]; then
        dir=$(cd "${raw:-/}" && pwd -P) || die "cannot reach $1"
        physical_dirs[${raw:-/}]=$dir
    fi
    path=${dir%/}/${1##*/}
    if [ -n "${gathered[$path]-}" ]; then return 0; fi
    gathered[$path]=1
    files+=("${path#/}")
    if [ -L "$path" ]; then
        target=$(readlink "$path")
        case "$target" in /*) ;; *) target=$dir/$target ;; esac
        add_file "$target"
    elif [ -f "$path" ]; then
        LC_ALL=C read -r -d '' -n 4 magic <"$path" 2>/dev/null || true
        if [ "$magic" = $'\x7fELF' ]; then
            elf_files+=("$path")
            add_libraries "$path"
        fi
    fi
}

# Every library an ELF file loads, the dynamic loader included, as ldd resolves them here.
add_libraries() {
    local lib
    while read -r lib; do
        [ -n "$lib" ] && add_file "$lib"
    done < <(list_libraries "$1" 2>/dev/null | sed -n 's/.*=> \(\/[^ ]*\) .*/\1/p; s/^[[:space:]]*\(\/[^ ]*\) (.*/\1/p')
}

add_path() {
    local path=$1 file
    [ -e "$path" ] || die "$path: no such file"
    if [ -d "$path" ]; then
        while IFS= read -r -d '' file; do add_file "$file"; done \
            < <(find "$path" \( -type f -o -type l \) -print0)
    else
        add_file "$path"
    fi
}

# A build tree without what only the build itself reads (objects, archives, its work folders),
# nor this script's own folder.
add_build_tree() {
    local file
    while IFS= read -r -d '' file; do add_file "$file"; done < <(
        find "$1" \( -name CMakeFiles -o -path "$vm_base" -o -name package-test -o -name readme-test \) \
            -prune -o \( -type f -o -type l \) ! -name '*.o' ! -name '*.a' -print0)
}

if [ "$arch" = x86_64 ]; then
    cp /bin/busybox "$root/vm/bin/busybox"
else
    if [ ! -f "$vm_dir/busybox" ]; then
        rm -rf "$vm_dir/download"
        mkdir -p "$vm_dir/download"
        (cd "$vm_dir/download" && download busybox-static:arm64) ||
            die "apt-get download busybox-static:arm64 failed"
        dpkg-deb --fsys-tarfile "$vm_dir"/download/busybox-static_*_arm64.deb |
            tar -x -O ./bin/busybox >"$vm_dir/busybox"
        chmod +x "$vm_dir/busybox"
        rm -rf "$vm_dir/download"
    fi
    cp "$vm_dir/busybox" "$root/vm/bin/busybox"
fi
cp "$kernel_dir/binder_linux.ko" "$root/vm/binder_linux.ko"
# What programs expect of a system: users (for tests that switch to nobody), the loader's cache
# (Debian's android libraries live in a folder of their own), and a shell at /bin/sh.
for f in /etc/passwd /etc/group /etc/ld.so.cache /etc/nsswitch.conf; do
    if [ -e "$f" ]; then add_file "$f"; fi
done
# The ELF machine of |file| (62 x86-64, 183 arm64), empty for what is no ELF file.
elf_machine() {
    [ "$(head -c 4 "$1" 2>/dev/null | od -An -c | tr -d ' ')" = 177ELF ] || return 0
    od -An -tu2 -j18 -N2 "$1" | tr -d ' '
}
command=$1
carry=1
if [ "$arch" = aarch64 ] && [[ "$command" != */* ]]; then
    # A program named alone is an arm64 one: bash's or setpriv's package, else busybox's applet.
    case "$command" in
        bash | setpriv)
            arm64_tools=1
            command=/usr/bin/$command
            carry=0
            ;;
        *)
            if qemu-aarch64-static "$vm_dir/busybox" --list | grep -qx -- "$command"; then
                command=/vm/bin/$command
                carry=0
            fi
            ;;
    esac
fi
if [ "$carry" = 1 ]; then
    if [[ "$command" != */* ]]; then
        command=$(type -P "$command") || die "$1: no such program"
    fi
    add_path "$command"
    if [ "$arch" = aarch64 ] && [ "$(elf_machine "$command")" = 62 ] &&
        [ ! -e "${overlay:-}$command" ]; then
        die "$1 is an x86-64 program: the arm64 machine runs the cross build's programs, busybox's (sh, ls, ...), bash and setpriv"
    fi
fi
# The arm64 bash and setpriv, at the host's paths, from their packages (fetched once): the
# host's would not run in an arm64 machine.
if [ "$arm64_tools" = 1 ]; then
    tools=$vm_dir/arm64-tools
    if [ ! -x "$tools/usr/bin/bash" ] || [ ! -x "$tools/usr/bin/setpriv" ]; then
        rm -rf "$tools" "$vm_dir/download"
        mkdir -p "$tools/usr/bin" "$vm_dir/download"
        (cd "$vm_dir/download" && download bash:arm64 && download util-linux:arm64) ||
            die "apt-get download bash:arm64 util-linux:arm64 failed"
        dpkg-deb --fsys-tarfile "$vm_dir"/download/bash_*_arm64.deb |
            tar -x -O --wildcards '*bin/bash' >"$tools/usr/bin/bash"
        dpkg-deb --fsys-tarfile "$vm_dir"/download/util-linux_*_arm64.deb |
            tar -x -O --wildcards '*bin/setpriv' >"$tools/usr/bin/setpriv"
        chmod +x "$tools/usr/bin/bash" "$tools/usr/bin/setpriv"
        rm -rf "$vm_dir/download"
    fi
    for tool in bash setpriv; do add_libraries "$tools/usr/bin/$tool"; done
fi
for path in ${includes[@]+"${includes[@]}"}; do add_path "$path"; done
for tree in ${build_trees[@]+"${build_trees[@]}"}; do add_build_tree "$tree"; done
printf '%s\0' "${files[@]}" | tar -C / --null --no-recursion -T - -cf - | tar -C "$root" -xf -
# Debug sections only make the image bigger.
for elf in "${elf_files[@]}"; do "$strip" --strip-debug "$root$elf" 2>/dev/null || true; done
# The arm64 builds of files that hold x86-64 ones at the same path here.
if [ -n "${overlay:-}" ] && [ -d "$overlay" ]; then cp -a "$overlay/." "$root/"; fi
if [ "$arm64_tools" = 1 ]; then
    mkdir -p "$root$(cd /usr/bin && pwd -P)"
    cp "$vm_dir/arm64-tools/usr/bin/bash" "$vm_dir/arm64-tools/usr/bin/setpriv" "$root/usr/bin/"
fi
if [ "$sh_is_bash" = 1 ]; then
    ln -sf bash "$root/usr/bin/sh"
elif [ ! -e "$root/bin/sh" ]; then
    mkdir -p "$root$(cd /bin && pwd -P)"
    ln -s /vm/bin/busybox "$root/bin/sh"
fi

# The command line, quoted for the machine's shell.
token=$(od -An -N8 -tx8 /dev/urandom | tr -d ' ')
{
    printf 'export VSIM_BINDER_DEVICE=/dev/binder\n'
    for e in ${envs[@]+"${envs[@]}"}; do printf 'export %s=%s\n' "${e%%=*}" "$(quote "${e#*=}")"; done
    printf 'cd %s 2>/dev/null || cd /tmp\n' "$(quote "$PWD")"
    printf 'exec'
    for arg in "$command" "${@:2}"; do printf ' %s' "$(quote "$arg")"; done
    printf '\n'
} >"$root/vm/command"

cat >"$root/init" <<EOF
#!/vm/bin/busybox sh
# The machine's first process: mounts, loads the driver, runs the command, powers off.
/vm/bin/busybox --install -s /vm/bin
# The host's programs that came along come first; busybox has the rest.
export PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin:/vm/bin HOME=/root TMPDIR=/tmp
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
# /tmp stays on the root file system, in memory already: what came along under /tmp stays seen.
chmod 1777 /tmp
mkdir -p /dev/shm /dev/pts && mount -t tmpfs tmpfs /dev/shm
ip link set lo up 2>/dev/null
finish() {
    echo "binder-vm[$token]: exit status \$1"
    sync
    poweroff -f
    echo o >/proc/sysrq-trigger
}
echo "binder-vm[$token]: booted in \$(cut -d' ' -f1 /proc/uptime) s"
if ! insmod /vm/binder_linux.ko devices=binder,binder-spare; then
    echo "binder-vm[$token]: module failed"
    finish 125
fi
if [ ! -c /dev/binder ]; then
    echo "binder-vm[$token]: module failed: no /dev/binder"
    finish 125
fi
# Open to every user, as on a device: the tests run clients as other users too.
chmod 0666 /dev/binder /dev/binder-spare
if [ -e /vm/interactive ]; then sh /vm/command; else sh /vm/command </dev/null; fi
status=\$?
echo "binder-vm[$token]: command ran in \$(cut -d' ' -f1 /proc/uptime) s of uptime"
finish \$status
EOF
chmod +x "$root/init"
if [ "$interactive" = 1 ]; then touch "$root/vm/interactive"; fi

image=$vm_dir/initramfs.cpio
(cd "$root" && find . -print0 | cpio --null -o -H newc --quiet -R 0:0) >"$image"
echo "binder-vm: initramfs $(du -h "$image" | cut -f1), $(find "$root" -type f | wc -l) files" >&2

append="console=$console panic=-1 oops=panic"
if [ "$verbose" = 0 ]; then append="$append quiet loglevel=1"; fi
log=$vm_dir/console.log
started=$(date +%s%N)
set +e
# The console as it comes, less the firmware's terminal codes.
qemu_command=("${qemu[@]}" -accel tcg -nographic -no-reboot -nic none -m "$memory" -smp "$smp"
    -kernel "$kernel_dir/vmlinuz" -initrd "$image" -append "$append")
if [ "$interactive" = 1 ]; then
    # The terminal goes to the machine's console as it is (qemu puts it in raw mode); Ctrl-A X
    # stops the machine.
    timeout --foreground -k 10 "$timeout" "${qemu_command[@]}" 2>&1 | tee "$log"
else
    timeout -k 10 "$timeout" "${qemu_command[@]}" </dev/null 2>&1 |
        sed -u 's/\r//g; s/\x1b\[[0-9;?]*[a-zA-Z]//g; s/\x1bc//g' | tee "$log"
fi
qemu_status=${PIPESTATUS[0]}
set -e
elapsed=$((($(date +%s%N) - started) / 1000000))
elapsed=$((elapsed / 1000)).$(printf '%03d' $((elapsed % 1000)))

if [ "$interactive" = 1 ]; then sed -i 's/\r//g' "$log"; fi
status=$(sed -n "s/^.*binder-vm\[$token\]: exit status \([0-9]*\)$/\1/p" "$log" | tail -n 1)
booted=$(sed -n "s/^.*binder-vm\[$token\]: booted in \(.*\) s$/\1/p" "$log")
if grep -q "binder-vm\[$token\]: module failed" "$log"; then
    die "binder_linux failed to load (console: $log)"
fi
if [ -n "$status" ]; then
    echo "binder-vm: exit status $status; boot ${booted}s, whole run ${elapsed}s" >&2
    exit "$status"
fi
if [ "$qemu_status" = 124 ] || [ "$qemu_status" = 137 ]; then
    [ -n "$booted" ] || die "timeout after ${timeout}s: the kernel did not boot (console: $log)"
    die "timeout after ${timeout}s: the command did not finish (console: $log)"
fi
[ -n "$booted" ] || die "the kernel did not boot (qemu exit $qemu_status; console: $log)"
die "the machine stopped before the command finished (qemu exit $qemu_status; console: $log)"
