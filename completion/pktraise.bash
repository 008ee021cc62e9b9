# bash completion for pktraise                                     -*- shell-script -*-

_pktraise()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()

    local i
    for ((i = 1; i < COMP_CWORD; i++)); do
        # Everything after "--" (or its long name) is ignored by pktraise.
        [[ ${COMP_WORDS[i]} == -- || ${COMP_WORDS[i]} == --ignore_rest ]] && return 0
    done

    case $prev in
        -d | --device)
            # The numbers pktraise itself gives the devices; listing them needs no privileges
            # and ends at once, and the timeout bounds it should that ever change.
            local numbers=
            if command -v "$1" >/dev/null 2>&1; then
                numbers=$(timeout 2 "$1" -d 0 </dev/null 2>/dev/null |
                    sed -n 's/^\([0-9][0-9]*\) - .*/\1/p')
            fi
            COMPREPLY=($(compgen -W "0 $numbers" -- "$cur"))
            return 0
            ;;
        -w | --window | -c | --capture | -n | --network | -l | --list | -B | --buffer-size | --title | \
            --app)
            # Free values: a window handle, a text, a network, a size, an application id.
            return 0
            ;;
    esac

    # Offer each option once: pktraise refuses an option given twice, and a window handle
    # together with --title or --app.
    local options= pair word used
    for pair in -d:--device -w:--window -c:--capture -n:--network -l:--list -f:--flash \
        -B:--buffer-size --udp --ipv6 --title --app -h:--help --version --:--ignore_rest; do
        used=
        for ((i = 1; i < COMP_CWORD; i++)); do
            word=${COMP_WORDS[i]}
            [[ :$pair: == *:"$word":* ]] && used=1 && break
            [[ $pair == -w:--window && ($word == --title || $word == --app) ]] && used=1 && break
            [[ ($pair == --title || $pair == --app) && ($word == -w || $word == --window) ]] &&
                used=1 && break
        done
        [[ -n $used ]] || options+=" ${pair//:/ }"
    done
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
    return 0
}
complete -F _pktraise pktraise
