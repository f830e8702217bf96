-- Kestrol data base, MySQL / MariaDB.
--
-- Several INSERT statements of the programs give their values by position:
-- the column order of detected, useronline, termonline, contract, invoiced,
-- cptinfo, transaclog, web, voip, logvoip, comments and stats binds.
-- Column names are spelled exactly as the programs read them ("descE",
-- "CLI"). Counters: contract.numcnt and messages.nummsg are auto-increment
-- columns. Texts compare byte for byte, trailing blanks included (utf8mb4_nopad_bin;
-- utf8mb4_bin ignores them), as on PostgreSQL. No foreign keys: several
-- writes come before the rows they point at.
-- Durations are whole seconds (BIGINT): a TIME column stops at 838:59:59.
-- User ids, user names, session and call ids take 255 characters, all a
-- RADIUS attribute can carry, wherever they are stored, as PostgreSQL's
-- text columns take them.

SET NAMES utf8mb4;

-- Agents' session reports, taken and deleted by the engine.
CREATE TABLE detected (
  lastupd   DATETIME(6) NOT NULL DEFAULT CURRENT_TIMESTAMP(6),
  termnum   integer NOT NULL,
  port      bigint NOT NULL DEFAULT 0,
  etat      integer NOT NULL DEFAULT 0,
  mesure    integer NOT NULL DEFAULT 0,
  uniqid    VARCHAR(255),
  uname     VARCHAR(255),
  ptype     VARCHAR(255),
  nptid     VARCHAR(255),
  ipnum     VARCHAR(255),
  CLI       VARCHAR(255),
  carout    BIGINT UNSIGNED NOT NULL DEFAULT 0,
  carin     BIGINT UNSIGNED NOT NULL DEFAULT 0
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin;
CREATE INDEX detected_termnum ON detected (termnum);

-- Controlled sessions; prodname holds the user kind until the first update
-- names the product the session is charged to.
CREATE TABLE useronline (
  termnum    integer NOT NULL,
  port       bigint NOT NULL DEFAULT 0,
  prodname   VARCHAR(100),
  billedto   VARCHAR(255),
  uname      VARCHAR(255),
  framedprot VARCHAR(255),
  termname   VARCHAR(100),
  ptype      VARCHAR(255),
  ipnum      TEXT, -- a VOIP call's destination number and name
  carin      BIGINT UNSIGNED NOT NULL DEFAULT 0,
  carout     BIGINT UNSIGNED NOT NULL DEFAULT 0,
  start      DATETIME(6),
  CLI        VARCHAR(255),
  uniqid     VARCHAR(255),
  state      integer NOT NULL DEFAULT 0
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin;
CREATE INDEX useronlinendx ON useronline (termnum,port,uniqid);

-- Terminals on line and their user counts (online is NULL until counted).
CREATE TABLE termonline (
  termnum   integer NOT NULL,
  since     DATETIME(6),
  termname  VARCHAR(100) NOT NULL,
  hunt      VARCHAR(255),
  mxlines   integer NOT NULL DEFAULT 1,
  online    integer
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin;
CREATE INDEX termonline_termnum ON termonline (termnum);
CREATE INDEX termonline_termname ON termonline (termname);

-- Messages between the processes.
CREATE TABLE acttable (
  msgnum    BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  lastupd   DATETIME(6) NOT NULL DEFAULT CURRENT_TIMESTAMP(6),
  origin    integer NOT NULL DEFAULT 0,
  destin    integer NOT NULL DEFAULT 0,
  action    integer NOT NULL DEFAULT 0,
  msg       TEXT
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin;
CREATE INDEX acttable_destin ON acttable (destin,lastupd,msgnum);

-- Notices waiting for the engine to hand them on as mail requests.
CREATE TABLE messages (
  nummsg    BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  info      TEXT
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin;

-- Subscribers.
CREATE TABLE userreg (
  userid      VARCHAR(255) NOT NULL PRIMARY KEY,
  billedto    VARCHAR(255) NOT NULL DEFAULT '',
  email       VARCHAR(255),
  langusr     VARCHAR(255),
  maxuser     integer NOT NULL DEFAULT 1,
  accdeny     integer NOT NULL DEFAULT 0,
  username    VARCHAR(255),
  subscribe   DATETIME(6),
  datestart   DATETIME(6),
  dateupdate  DATETIME(6),
  clearpass   VARCHAR(255),
  pass        VARCHAR(255),
  fixip       VARCHAR(255),
  maskip      VARCHAR(255),
  calledstationid  VARCHAR(255),
  callingstationid VARCHAR(255)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin;
CREATE INDEX userreg_billedto ON userreg (billedto);

-- Payers: invoicing and renewal settings, stock, the three contracts.
CREATE TABLE userbill (
  userid      VARCHAR(255) NOT NULL PRIMARY KEY,
  invby       VARCHAR(255) NOT NULL DEFAULT ' Y ',
  repprod     VARCHAR(255),
  revend      VARCHAR(100) NOT NULL DEFAULT '',
  repact      VARCHAR(255) NOT NULL DEFAULT 'Date',
  repauth     VARCHAR(255),
  repaut      VARCHAR(255) NOT NULL DEFAULT 'yes',
  repdend     date,
  maxsimul    integer NOT NULL DEFAULT 0,
  repper      VARCHAR(255) NOT NULL DEFAULT '3',
  repgrace    integer NOT NULL DEFAULT 0,
  repadv      integer NOT NULL DEFAULT 2,
  repdisc     DOUBLE NOT NULL DEFAULT 0,
  datepromo   date,
  linkto      VARCHAR(255) NOT NULL DEFAULT '',
  usertaxe    integer NOT NULL DEFAULT 0,
  provtaxe    VARCHAR(255) NOT NULL DEFAULT '',
  utaxe1      DOUBLE NOT NULL DEFAULT 0,
  utaxe2      DOUBLE NOT NULL DEFAULT 0,
  utaxe3      DOUBLE NOT NULL DEFAULT 0,
  cptstock    BIGINT UNSIGNED NOT NULL DEFAULT 0,
  byteinstock DOUBLE NOT NULL DEFAULT 0,
  byteoutstock DOUBLE NOT NULL DEFAULT 0,
  curinvseq   bigint NOT NULL DEFAULT 0,
  nexinvseq   bigint NOT NULL DEFAULT 0,
  repinvseq   bigint NOT NULL DEFAULT 0
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin;

-- The invoice query of one user.
CREATE VIEW facture AS
  SELECT userreg.userid, email, invby, langusr, repprod, revend, repact, maxsimul, repper,
         repgrace, repadv, repdisc, usertaxe, utaxe1, utaxe2, utaxe3, curinvseq, nexinvseq,
         repinvseq
    FROM userreg JOIN userbill ON userreg.userid = userbill.userid;

CREATE TABLE taxes (
  province  VARCHAR(100) NOT NULL PRIMARY KEY,
  taxe1     DOUBLE NOT NULL DEFAULT 0,
  taxe2     DOUBLE NOT NULL DEFAULT 0,
  taxe3     DOUBLE NOT NULL DEFAULT 0
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin;

-- Contracts, each also an invoice.
CREATE TABLE contract (
  numcnt     BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  datestart  date,
  datestop   date,
  product    VARCHAR(100),
  okpaid     VARCHAR(100) NOT NULL DEFAULT 'N',
  billedto   VARCHAR(255),
  act        VARCHAR(255),
  grace      integer NOT NULL DEFAULT 0,
  canceled   VARCHAR(255) NOT NULL DEFAULT 'N',
  paid       date,
  invoicenum VARCHAR(100),
  created    DATETIME(6) DEFAULT CURRENT_TIMESTAMP(6),
  revend     VARCHAR(100),
  status     char(1),
  toinvoice  char(1),
  cdren      integer,
  amount     numeric(12,2),
  paymode    VARCHAR(255),
  payref     VARCHAR(255),
  paidby     VARCHAR(255),
  note       TEXT,
  updated    DATETIME(6)
) ENGINE=InnoDB AUTO_INCREMENT=1000 DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin;
-- Numbers below 1000 are kept for rows made by hand (the demo data).
CREATE INDEX contractndx ON contract (numcnt,billedto,product,revend,okpaid,invoicenum);

-- Invoice lines; numcnt 0 waits for the payer's next contract.
CREATE TABLE invoiced (
  numcnt     bigint NOT NULL DEFAULT 0,
  product    VARCHAR(100),
  userid     VARCHAR(255),
  printed    integer NOT NULL DEFAULT 0,
  startt     date,
  endt       date,
  quantity   DOUBLE NOT NULL DEFAULT 0,
  unitprice  DOUBLE NOT NULL DEFAULT 0,
  amount     numeric(12,2) NOT NULL DEFAULT 0,
  taxe1      DOUBLE NOT NULL DEFAULT 0,
  taxe2      DOUBLE NOT NULL DEFAULT 0,
  taxe3      DOUBLE NOT NULL DEFAULT 0,
  discount   DOUBLE NOT NULL DEFAULT 0,
  remark     TEXT,
  kind       integer NOT NULL DEFAULT 1,
  invref     VARCHAR(255)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin;
CREATE INDEX invoicedndx ON invoiced (numcnt,userid);

CREATE TABLE promotion (
  promotion  VARCHAR(100) NOT NULL,
  ordre      integer NOT NULL DEFAULT 0,
  product    VARCHAR(100),
  prix       DOUBLE NOT NULL DEFAULT 0,
  datefin    date
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin;
CREATE INDEX promotion_name ON promotion (promotion,ordre);

-- Resellers' discounts (type '0': by product type).
CREATE TABLE disc_comm (
  type       VARCHAR(255) NOT NULL DEFAULT '0',
  NAME       VARCHAR(100) NOT NULL,
  prodtype   char(1),
  pourcent   DOUBLE NOT NULL DEFAULT 0
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin;

-- Products billed to a payer besides the contract's own.
CREATE TABLE otherprod (
  userid     VARCHAR(255) NOT NULL,
  otherprod  VARCHAR(100) NOT NULL,
  qop        DOUBLE NOT NULL DEFAULT 1,
  dop        DOUBLE NOT NULL DEFAULT 0
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin;
CREATE INDEX otherprod_userid ON otherprod (userid);

-- Counters of the contracts.
CREATE TABLE cptinfo (
  numcnt      bigint NOT NULL,
  ordernum    integer NOT NULL,
  cptname     VARCHAR(100) NOT NULL,
  presetvalue bigint NOT NULL DEFAULT 0,
  available   bigint NOT NULL DEFAULT 0,
  last        date,
  maxsession  bigint NOT NULL DEFAULT 0,
  cpttype     VARCHAR(255),
  maxband     bigint NOT NULL DEFAULT 0,
  setcarin    bigint NOT NULL DEFAULT 0,
  setcarout   bigint NOT NULL DEFAULT 0,
  availcarin  DOUBLE NOT NULL DEFAULT 0,
  availcarout DOUBLE NOT NULL DEFAULT 0,
  hunt        VARCHAR(255),
  mxtcario    BIGINT UNSIGNED NOT NULL DEFAULT 0,
  tcario      BIGINT UNSIGNED NOT NULL DEFAULT 0,
  band_coef   DOUBLE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin;
CREATE INDEX cptinfndx ON cptinfo (numcnt);

-- One row per charged period.
CREATE TABLE transaclog (
  trtype      integer NOT NULL DEFAULT 0,
  itemname    VARCHAR(255),
  start       DATETIME(6),
  stop        DATETIME(6),
  billeduser  VARCHAR(255),
  username    VARCHAR(255),
  termname    VARCHAR(100),
  coef        DOUBLE NOT NULL DEFAULT 1,
  duration    BIGINT,
  creditleft  BIGINT,
  bytesin     DOUBLE NOT NULL DEFAULT 0,
  bytesout    DOUBLE NOT NULL DEFAULT 0,
  leftin      DOUBLE NOT NULL DEFAULT 0,
  leftout     DOUBLE NOT NULL DEFAULT 0,
  numcnt      bigint NOT NULL DEFAULT 0,
  port        bigint NOT NULL DEFAULT 0,
  ipnum       TEXT, -- as useronline.ipnum
  CLI         VARCHAR(255),
  mesure      integer NOT NULL DEFAULT 0
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin;
CREATE INDEX transaclogndx ON transaclog (billeduser,start);

-- Catalogue.
CREATE TABLE prices (
  prodname    VARCHAR(100) NOT NULL PRIMARY KEY,
  params      VARCHAR(255),
  cost        DOUBLE NOT NULL DEFAULT 0,
  taxeprod    char(1),
  taxe1       DOUBLE NOT NULL DEFAULT 0,
  taxe2       DOUBLE NOT NULL DEFAULT 0,
  taxe3       DOUBLE NOT NULL DEFAULT 0,
  descE       TEXT,
  descF       TEXT,
  prtype      char(1),
  unit        char(1),
  costbytein  DOUBLE NOT NULL DEFAULT 0,
  costbyteout DOUBLE NOT NULL DEFAULT 0
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin;

CREATE TABLE products (
  prodname    VARCHAR(100) NOT NULL PRIMARY KEY,
  definition  TEXT,
  prodtype    char(1),
  minfee      integer NOT NULL DEFAULT 0,
  prodper     integer NOT NULL DEFAULT 1,
  cpnts1 VARCHAR(255), cpnts2 VARCHAR(100), cpnts3 VARCHAR(100), cpnts4 VARCHAR(100), cpnts5 VARCHAR(100),
  cpnts6 VARCHAR(255), cpnts7 VARCHAR(100), cpnts8 VARCHAR(100), cpnts9 VARCHAR(100), cpnts10 VARCHAR(100)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin;

CREATE TABLE counters (
  cptname     VARCHAR(100) NOT NULL PRIMARY KEY,
  cptper      VARCHAR(255) NOT NULL DEFAULT 'M',
  allowed     bigint NOT NULL DEFAULT 0,
  maxsession  bigint NOT NULL DEFAULT 0,
  maxbytes    bigint NOT NULL DEFAULT 0,
  bytesin     bigint NOT NULL DEFAULT 0,
  bytesout    bigint NOT NULL DEFAULT 0,
  band_coef   DOUBLE,
  hunt        VARCHAR(255) NOT NULL DEFAULT '',
  bytestot    bigint NOT NULL DEFAULT 0
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin;

CREATE TABLE timeframes (
  cptname     VARCHAR(100) NOT NULL,
  timestart   time NOT NULL,
  timeend     time NOT NULL,
  coef        DOUBLE NOT NULL DEFAULT 1
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin;
CREATE INDEX timeframes_cptname ON timeframes (cptname,timestart);

-- Web items of the contracts; rows without numcnt are a payer's templates.
CREATE TABLE web (
  prodname    VARCHAR(100) NOT NULL,
  definition  TEXT,
  numcnt      bigint,
  billedto    VARCHAR(255) NOT NULL,
  home        VARCHAR(255),
  space       DOUBLE NOT NULL DEFAULT 0,
  maxout      DOUBLE NOT NULL DEFAULT 0,
  stillavail  DOUBLE NOT NULL DEFAULT 0,
  provision   char(1),
  siteweb     VARCHAR(255),
  webpass     VARCHAR(255),
  wtype       char(1),
  periode     char(1),
  last        date,
  webmod      VARCHAR(255)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin;
CREATE INDEX web_numcnt ON web (numcnt,billedto);

CREATE TABLE packages (
  packname    VARCHAR(100) NOT NULL,
  prodname    VARCHAR(100) NOT NULL,
  ptype       VARCHAR(255) NOT NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin;
CREATE INDEX packages_packname ON packages (packname);

-- VOIP calls being charged, and the billed calls.
CREATE TABLE voip (
  status        integer NOT NULL DEFAULT 0,
  start         DATETIME(6),
  stop          DATETIME(6),
  userid        VARCHAR(255),
  callid        VARCHAR(255) NOT NULL,
  src_phone     VARCHAR(255),
  dst_phone     VARCHAR(255),
  dst_name      VARCHAR(255),
  call_duration BIGINT,
  call_cost     numeric(20,8) NOT NULL DEFAULT 0,
  call_mcost    numeric(20,8) NOT NULL DEFAULT 0,
  call_type     integer NOT NULL DEFAULT 0
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin;
CREATE INDEX voip_callid ON voip (callid);
CREATE INDEX voip_status ON voip (status);

CREATE TABLE logvoip (
  numcnt      bigint NOT NULL DEFAULT 0,
  userid      VARCHAR(255),
  printed     integer NOT NULL DEFAULT 0,
  itemname    VARCHAR(255),
  callid      VARCHAR(255),
  src_phone   VARCHAR(255),
  dst_phone   VARCHAR(255),
  dst_name    VARCHAR(255),
  logged      DATETIME(6) DEFAULT CURRENT_TIMESTAMP(6),
  start       DATETIME(6),
  stop        DATETIME(6),
  duration    integer NOT NULL DEFAULT 0,
  mcost       DOUBLE NOT NULL DEFAULT 0,
  amount      DOUBLE NOT NULL DEFAULT 0,
  taxe1       DOUBLE NOT NULL DEFAULT 0,
  taxe2       DOUBLE NOT NULL DEFAULT 0,
  taxe3       DOUBLE NOT NULL DEFAULT 0,
  state       integer NOT NULL DEFAULT 0
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin;
CREATE INDEX logvoip_numcnt ON logvoip (numcnt,userid);

-- Administrative tables.
CREATE TABLE info (
  invformat   VARCHAR(255) NOT NULL DEFAULT 'INV-%05ld',
  nbrchange   integer NOT NULL DEFAULT 0,
  nbrrestart  integer NOT NULL DEFAULT 0,
  restart     char(1) NOT NULL DEFAULT 'N'
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin;
INSERT INTO info (invformat,nbrchange,nbrrestart,restart) VALUES ('INV-%05ld',0,0,'N');

CREATE TABLE comments (
  userid      VARCHAR(255),
  cdate       DATETIME(6),
  author      VARCHAR(255),
  remark      TEXT,
  kind        char(1)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin;
CREATE INDEX comments_userid ON comments (userid);

CREATE TABLE stats (
  sample      DATETIME(6) NOT NULL,
  online      integer NOT NULL DEFAULT 0,
  stopsmin    integer NOT NULL DEFAULT 0,
  updatesmin  integer NOT NULL DEFAULT 0,
  startsmin   integer NOT NULL DEFAULT 0,
  stopswait   integer NOT NULL DEFAULT 0,
  updateswait integer NOT NULL DEFAULT 0,
  startswait  integer NOT NULL DEFAULT 0,
  queuelen    integer NOT NULL DEFAULT 0
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin;
CREATE INDEX stats_sample ON stats (sample);

-- Disconnect requests per day, user and reason.
CREATE TABLE disconnect (
  day         integer NOT NULL,
  userid      VARCHAR(255) NOT NULL,
  nocnts      integer NOT NULL DEFAULT 0,
  nocpts      integer NOT NULL DEFAULT 0,
  notpaid     integer NOT NULL DEFAULT 0,
  notime      integer NOT NULL DEFAULT 0,
  mxid        integer NOT NULL DEFAULT 0,
  mxcnts      integer NOT NULL DEFAULT 0,
  contention  integer NOT NULL DEFAULT 0,
  manual      integer NOT NULL DEFAULT 0,
  mxsession   integer NOT NULL DEFAULT 0,
  mxbdw       integer NOT NULL DEFAULT 0,
  webnoleft   integer NOT NULL DEFAULT 0,
  termlost    integer NOT NULL DEFAULT 0,
  accdeny     integer NOT NULL DEFAULT 0,
  shouldbeout integer NOT NULL DEFAULT 0,
  mxsquatter  integer NOT NULL DEFAULT 0,
  unknown     integer NOT NULL DEFAULT 0,
  PRIMARY KEY (day,userid)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin;
CREATE INDEX disconndx ON disconnect (userid,day);

-- Authentication events per user and code, purged after three hours.
CREATE TABLE authentication (
  date        DATETIME(6) NOT NULL,
  userid      VARCHAR(255) NOT NULL,
  code        integer NOT NULL DEFAULT 0,
  authtext    TEXT,
  number      integer NOT NULL DEFAULT 0
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin;
CREATE INDEX authentication_date ON authentication (date);
CREATE INDEX authentication_user ON authentication (userid,code);

CREATE TABLE radius (
  userid      VARCHAR(255) NOT NULL,
  termname    VARCHAR(100),
  radinfo     TEXT
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin;
CREATE INDEX radius_userid ON radius (userid);

CREATE TABLE prod_radius (
  prodname    VARCHAR(100) NOT NULL,
  radiusp     TEXT
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin;

-- Terminal servers and hunt groups.
CREATE TABLE terminal (
  termname    VARCHAR(100) NOT NULL PRIMARY KEY,
  termtype    VARCHAR(255) NOT NULL DEFAULT 'manual',
  monitoring  integer NOT NULL DEFAULT 0,
  port        integer NOT NULL DEFAULT 23,
  mxlines     integer NOT NULL DEFAULT 1,
  missing     integer NOT NULL DEFAULT 300,
  probecode   TEXT,
  snmpcode    VARCHAR(255),
  hunt        VARCHAR(255)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin;

CREATE TABLE huntgroup (
  huntgrp     VARCHAR(100) NOT NULL PRIMARY KEY,
  huntlines   integer NOT NULL DEFAULT 0,
  slack       integer NOT NULL DEFAULT 0
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin;
INSERT INTO huntgroup (huntgrp,huntlines,slack) VALUES ('Default',100,0);
