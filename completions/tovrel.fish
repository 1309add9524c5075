# fish completion for tovrel: options, the built-in style names, the copy kinds, files. Options
# never group and a short option's value is never attached ("-cmd" is no option), so short
# options are declared as old-style ones. Every word after "--" or the first file name is a
# file, even one that starts with "-".

# Whether the word being completed may still be an option: no "--" and no file name before it.
function __tovrel_in_options
    set -l words (commandline -opc)
    set -e words[1]
    set -l value_next false
    for word in $words
        if test $value_next = true
            set value_next false
            continue
        end
        switch $word
            case -- --
                return 1
            case -u -t -a -d -e -s -c --lumvo-url --lumvo-token --album --desc --expire --style --copy -lumvo-url -lumvo-token -album -desc -expire -style -copy
                set value_next true
            case '-?*'
            case '*'
                return 1
        end
    end
    return 0
end

complete -c tovrel -F -n 'not __tovrel_in_options'
complete -c tovrel -n __tovrel_in_options -o h -l help -d 'Show the help text and exit'
complete -c tovrel -n __tovrel_in_options -o v -l version -d 'Show the version and exit'
complete -c tovrel -n __tovrel_in_options -o i -l info -d 'Show the full build information and exit'
complete -c tovrel -n __tovrel_in_options -o u -l lumvo-url -x -d 'Upload API address'
complete -c tovrel -n __tovrel_in_options -o t -l lumvo-token -x -d 'LinkToken'
complete -c tovrel -n __tovrel_in_options -o a -l album -x -d 'Album of the images'
complete -c tovrel -n __tovrel_in_options -o d -l desc -x -d 'Title of the images'
complete -c tovrel -n __tovrel_in_options -o e -l expire -x -d 'Expiry in seconds'
complete -c tovrel -n __tovrel_in_options -o s -l style -x -a 'default typora line empty' -d 'Output style or Python module'
complete -c tovrel -n __tovrel_in_options -o c -l copy -x -a 'url md rst' -d 'Copy links to the clipboard'
