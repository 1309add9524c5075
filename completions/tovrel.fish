# fish completion for tovrel: options, the built-in style names, the copy kinds, files.

complete -c tovrel -s h -l help -d 'Show the help text and exit'
complete -c tovrel -s v -l version -d 'Show the version and exit'
complete -c tovrel -s i -l info -d 'Show the full build information and exit'
complete -c tovrel -s u -l lumvo-url -x -d 'Upload API address'
complete -c tovrel -s t -l lumvo-token -x -d 'LinkToken'
complete -c tovrel -s a -l album -x -d 'Album of the images'
complete -c tovrel -s d -l desc -x -d 'Title of the images'
complete -c tovrel -s e -l expire -x -d 'Expiry in seconds'
complete -c tovrel -s s -l style -x -a 'default typora line empty' -d 'Output style or Python module'
complete -c tovrel -s c -l copy -x -a 'url md rst' -d 'Copy links to the clipboard'
