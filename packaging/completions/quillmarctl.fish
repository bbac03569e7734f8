# fish completion for quillmarctl

set -l commands list watch stop open copy wait who help

# The ports listed now, without probing: the first column of the table, pins unmarked.
function __quillmarctl_ports
    quillmarctl list --no-probe 2>/dev/null | string match -r '^\s*\*?(\d+)\s' | string match -r '^\d+$'
end

complete -c quillmarctl -f
complete -c quillmarctl -n "not __fish_seen_subcommand_from $commands" -a list -d "Print the servers found now"
complete -c quillmarctl -n "not __fish_seen_subcommand_from $commands" -a watch -d "Redraw the table at every refresh"
complete -c quillmarctl -n "not __fish_seen_subcommand_from $commands" -a stop -d "Stop the servers on these ports"
complete -c quillmarctl -n "not __fish_seen_subcommand_from $commands" -a open -d "Open a server in the browser"
complete -c quillmarctl -n "not __fish_seen_subcommand_from $commands" -a copy -d "Copy a server's address"
complete -c quillmarctl -n "not __fish_seen_subcommand_from $commands" -a wait -d "Wait until ports answer HTTP"
complete -c quillmarctl -n "not __fish_seen_subcommand_from $commands" -a who -d "Tell what holds each port now"
complete -c quillmarctl -n "not __fish_seen_subcommand_from $commands" -a help -d "Show help"
complete -c quillmarctl -n "not __fish_seen_subcommand_from $commands" -l version -d "Print the version"
complete -c quillmarctl -s h -l help -d "Show help"

complete -c quillmarctl -n "__fish_seen_subcommand_from help" -a "list watch stop open copy wait who"

complete -c quillmarctl -n "__fish_seen_subcommand_from list watch" -l json -d "Print JSON"
complete -c quillmarctl -n "__fish_seen_subcommand_from list watch" -l no-probe -d "Do not probe over HTTP"
complete -c quillmarctl -n "__fish_seen_subcommand_from list" -l all -d "Every listener too, with why it is left out"
complete -c quillmarctl -n "__fish_seen_subcommand_from list watch" -l sort -x -a "port name status uptime" -d "Sort order"
complete -c quillmarctl -n "__fish_seen_subcommand_from list watch" -l search -x -d "Only servers matching"
complete -c quillmarctl -n "__fish_seen_subcommand_from list watch stop open copy" -l source -x -a "native tools" -d "Where sockets are read from"

complete -c quillmarctl -n "__fish_seen_subcommand_from stop open copy wait who" -a "(__quillmarctl_ports)"
complete -c quillmarctl -n "__fish_seen_subcommand_from wait" -l timeout -x -d "Give up after SECONDS"
complete -c quillmarctl -n "__fish_seen_subcommand_from wait" -l status -x -a "1xx 2xx 3xx 4xx 5xx 200 204" -d "Status that counts"
complete -c quillmarctl -n "__fish_seen_subcommand_from wait" -l quiet -d "Print nothing but errors"
complete -c quillmarctl -n "__fish_seen_subcommand_from stop" -l pid -x -d "Also the servers of this process"
complete -c quillmarctl -n "__fish_seen_subcommand_from stop" -l with-launcher -d "The whole job that would restart the server"
complete -c quillmarctl -n "__fish_seen_subcommand_from stop" -l dry-run -d "Print what would be signalled, signal nothing"
complete -c quillmarctl -n "__fish_seen_subcommand_from stop" -l json -d "Report as JSON"
complete -c quillmarctl -n "__fish_seen_subcommand_from who" -l json -d "Print JSON"
