# Turns a program's --help text into the body of a manual page (roff, man
# macros), so that the page is made from the one text the program prints.
#
# How the help text is read, paragraph by paragraph (blank lines between):
#  - "usage: PROGRAM ..." and the indented lines after it that start with
#    PROGRAM: the synopsis (section SYNOPSIS of the program; in a command's
#    help, a no-fill block); a table right after them: the section OPTIONS;
#  - "Heading:" alone on a line: a section of that name (a bold heading inside a
#    command's help), holding the paragraphs up to the next heading;
#  - "exit codes: ..." (or "exit status: ..."): the section EXIT STATUS;
#  - lines that start with a blank: a table, one entry a line beginning two to
#    four blanks in. An entry's tag ends at the first run of two or more
#    blanks, its description follows; a deeper line continues the tag when it
#    starts left of the descriptions, else the description. A line that
#    follows a tag without description is another tag of the same entry;
#  - other lines: running text, filled.
# Variables: mode=main (the program) or mode=command (one command's help, set
# below a .SS heading); commands=FILE, roff put at the end of the COMMANDS
# section (each command's help), main only.

function esc(s) {
    gsub(/\\/, "\\e", s)
    gsub(/-/, "\\-", s)
    return s
}
function line(s) {
    if (s ~ /^[.']/)
        s = "\\&" s
    print s
}
function indentOf(s) {
    match(s, /^ */)
    return RLENGTH
}
function trim(s) {
    sub(/^ +/, "", s)
    sub(/ +$/, "", s)
    return s
}
function openSection(name) {
    closeSection()
    print ".SH " (name ~ / / ? "\"" name "\"" : name)
    section = name
}
function closeSection(   l) {
    if (section == "COMMANDS" && commands != "") {
        while ((getline l < commands) > 0)
            print l
        close(commands)
        commandsDone = 1
    }
    section = ""
}
# Running text or a table outside any heading: the description (never more
# of the synopsis).
function ensureSection() {
    if (mode == "main" && (section == "" || section == "SYNOPSIS"))
        openSection("DESCRIPTION")
}
# Lines a..b of the paragraph: running text and tables.
function body(a, b,    i, j) {
    i = a
    while (i <= b) {
        j = i
        if (L[i] ~ /^ /) {
            while (j < b && L[j + 1] ~ /^ /)
                j++
            table(i, j)
        } else {
            while (j < b && L[j + 1] !~ /^ /)
                j++
            print ".PP"
            for (; i <= j; i++)
                line(esc(L[i]))
        }
        i = j + 1
    }
}
# Where the text after the first gap of two or more blanks starts; 0 if none.
function gapColumn(s,    rest, at) {
    at = indentOf(s)
    rest = substr(s, at + 1)
    if (!match(rest, /  +[^ ]/))
        return 0
    return at + RSTART + RLENGTH - 2
}
function table(a, b,    i, n, c, col, best, count, s, tag, desc, hasDesc, ind) {
    # The description column: the one most entries use.
    delete count
    best = 0
    for (i = a; i <= b; i++) {
        if (indentOf(L[i]) > 4)
            continue
        c = gapColumn(L[i])
        if (c > 0 && ++count[c] > count[best])
            best = c
    }
    hasDesc = 1
    for (i = a; i <= b; i++) {
        s = L[i]
        ind = indentOf(s)
        if (ind <= 4 || (best > 0 && ind < best)) {
            c = gapColumn(s)
            tag = trim(c > 0 ? substr(s, 1, c) : s)
            desc = c > 0 ? trim(substr(s, c + 1)) : ""
            if (ind <= 4 && hasDesc)
                print ".TP"
            else
                print ".TQ"
            print "\\fB" esc(tag) "\\fR"
            hasDesc = desc != ""
            if (hasDesc)
                line(esc(desc))
        } else {
            line(esc(trim(s)))
            hasDesc = 1
        }
    }
}

{ L[++n] = $0 }

END {
    i = 1
    while (i <= n) {
        while (i <= n && L[i] ~ /^ *$/)
            i++
        if (i > n)
            break
        a = i
        while (i < n && L[i + 1] !~ /^ *$/)
            i++
        b = i
        i++
        first = L[a]
        lower = tolower(first)
        if (lower ~ /^usage: /) {
            sub(/^[Uu]sage: /, "", first)
            program = first
            sub(/ .*/, "", program)
            u = a
            while (u < b && L[u + 1] ~ /^ / && index(trim(L[u + 1]) " ", program " ") == 1)
                u++
            if (mode == "main")
                openSection("SYNOPSIS")
            print ".nf"
            line(esc(first))
            for (k = a + 1; k <= u; k++)
                line(esc(trim(L[k])))
            print ".fi"
            if (u < b) {
                # A table right under the usage lines is the options.
                if (mode == "main")
                    openSection(L[u + 1] ~ /^ / ? "OPTIONS" : "DESCRIPTION")
                body(u + 1, b)
            }
        } else if (first ~ /^[A-Za-z][A-Za-z ]*:$/) {
            name = substr(first, 1, length(first) - 1)
            # CLI11 heads the command list "Subcommands:".
            if (toupper(name) == "SUBCOMMANDS")
                name = "Commands"
            if (mode == "main")
                openSection(toupper(name))
            else
                print ".PP\n\\fB" esc(name) ":\\fR"
            if (a < b)
                body(a + 1, b)
        } else if (lower ~ /^exit (codes|status):/) {
            if (mode == "main")
                openSection("EXIT STATUS")
            body(a, b)
        } else {
            ensureSection()
            body(a, b)
        }
    }
    closeSection()
    if (commands != "" && !commandsDone) {
        print "help2roff: the help has no \"commands:\" heading" > "/dev/stderr"
        exit 1
    }
}
