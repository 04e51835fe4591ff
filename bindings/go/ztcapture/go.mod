module ztcapture

go 1.19
