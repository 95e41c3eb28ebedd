# shellcheck shell=sh disable=SC2034
# Shared by the lab computer's stand-ins for the macOS tools. scripts/lab fills in the state folder
# and the team ID when it copies the stand-ins into the lab (`up`): they run through pkexec, which
# clears the environment, so they cannot be told where the lab is.
state='@LAB_STATE@'
team_id='@LAB_TEAM_ID@'
calls_log="$state/vpn-calls.log"

# 'text', with each ' written as '\'' : one word for a POSIX shell, whatever it holds.
quote() {
    # The trailing x keeps the argument's trailing newlines from being eaten by $(...).
    q=$(printf '%s' "$1" | sed "s/'/'\\\\''/g"; printf x)
    q=${q%x}
    printf "'%s'" "$q"
}

# Appends one line to the calls log: the program as it was started, then its arguments, quoted.
record() {
    line=$0
    for argument; do line="$line $(quote "$argument")"; done
    printf '%s\n' "$line" >>"$calls_log"
}

# Whether the file is the package the lab's server serves: only that one carries the signature.
is_lab_package() {
    [ -f "$1" ] && [ "$(sha256sum <"$1" | cut -d' ' -f1)" = "$(cat "$state/package.sha256")" ]
}

# The elevated steps reach the tools through pkexec as root. Root's command starts from an empty
# environment (env -i), so pkexec's own variables never reach the tools: root is what counts.
elevated() {
    [ "$(id -u)" -eq 0 ]
}

# The elevated command this process runs under: the pid of its ancestor whose parent is the program
# (pkexec becomes that command's shell), "-" outside one. One elevated command is one password dialog.
root_command() {
    p=$$
    while [ "$p" -gt 1 ]; do
        pp=$(sed 's/.*) [A-Za-z] \([0-9]*\) .*/\1/' "/proc/$p/stat" 2>/dev/null) || break
        [ -n "$pp" ] || break
        [ "$(cat "/proc/$pp/comm" 2>/dev/null)" = Quorvane ] && { echo "$p"; return; }
        p=$pp
    done
    echo -
}
